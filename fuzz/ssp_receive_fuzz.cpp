// Feeds arbitrary bytes from a serial line to the frame receiver, in chunks
// whose size the first byte chooses: nothing may fault, every message it
// delivers must be whole and regenerate to a frame that is received again as
// the same message. The message parser also runs at every position of the
// raw bytes.
#include "base/Logger.h"
#include "padcom/SspBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun;
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 16;
    const TByteView bytes(data + 1, size - 1);

    for (std::size_t at = 0; at < bytes.size(); ++at) {
        TSspMessage m;
        if (!m.Parse(bytes, at) && (!m.IsValid() || m.Header.GetMessageLength() > bytes.size() - at)) std::abort();
    }

    std::vector<TSspMessage> received;
    TSspBuilder rx(nullptr, u"", MakeSmart<TSilentLogger>());
    rx.SetOnMessageReceived([&](const TSspMessage& m) { received.push_back(m); });
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        rx.HandleBytes(bytes.subspan(at, std::min(chunk, bytes.size() - at)));

    for (const TSspMessage& m : received) {
        if (!m.IsValid()) std::abort();
        std::vector<TSspMessage> again;
        TSspBuilder echo(nullptr, u"", MakeSmart<TSilentLogger>());
        echo.SetOnMessageReceived([&](const TSspMessage& x) { again.push_back(x); });
        const TBytes frame = echo.GenerateMessageBytes(m);
        for (std::size_t at = 0; at < frame.size(); at += chunk)
            echo.HandleBytes(TByteView(frame).subspan(at, std::min(chunk, frame.size() - at)));
        if (again.size() != 1 || again[0].Generate() != m.Generate()) std::abort();
    }
    return 0;
}
