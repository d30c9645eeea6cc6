// libkestrun.so is made of the whole static libraries of kestrun/; the
// exported functions live in library/Exports.cpp and the version script
// kestrun.map lets only their names out of the library.
