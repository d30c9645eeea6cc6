// libkiv_handler.so is made of the objects of every folder of qel/; the
// exported functions live in qel/kiv/handler/ and the version script
// kiv_handler.map lets only their names out of the library.
