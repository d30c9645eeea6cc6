// Fuzzes the ".kiv" reader of libkiv_handler.so: any bytes must give an image or an exception of
// the library, never a fault, a leak or an allocation beyond what the bytes
// can fill.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    qel::kiv::handler::handler_t handler;
    handler.logger().minimum = qel::tools::log::ERROR;
    try {
        qel::kiv::handler::image_t* image = handler.image_create(nullptr);
        std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
        qel::kiv::format::reader_t(&handler).read(stream, *image);
        image->size();
    } catch (...) {
        handler.handle_current_exception();
    }
    return 0;
}
