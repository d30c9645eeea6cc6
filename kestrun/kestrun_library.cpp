// libkestrun.so is made of the whole kestrun_core archive; the exported
// functions live in interpreter/ and the version script kestrun.map lets only
// their names out of the library.
