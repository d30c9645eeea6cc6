// libkiv_handler.so is made of the whole kiv_handler_core archive; the
// exported functions live in qel/kiv/handler/ and the version script
// kiv_handler.map lets only their names out of the library.
