#pragma once
// The image-handler bindings: handler and image objects of libkiv_handler.so
// and the loaded library, kept as one singleton.

namespace kestrun {

class TKivHandlerGlobals {
public:
    // Frees the singleton: image objects, handler objects, then the library.
    // The library stops with it; a later image-handler command starts anew.
    static void Reset();
};

} // namespace kestrun
