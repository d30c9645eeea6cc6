// The configuration-handler component (id 2): each job's state sequence, the
// value of a get, persisted values, loads from files and the transfer RAM,
// and the refusals of short, unknown and overlapping requests.

#include "SimTestLibrary.h"

#include <string>

using namespace qelsim::test;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kComponent = 2;

// A message to or from the component.
Bytes Ssp(const std::vector<uint8_t>& payload)
{
    return qelsim::test::Ssp(kComponent, payload);
}

// A request of `length` payload bytes: the id, then texts at their places.
Bytes Message(std::size_t length, uint8_t id, std::initializer_list<std::pair<std::size_t, std::string>> texts,
              std::initializer_list<std::pair<std::size_t, uint8_t>> bytes = {})
{
    Bytes p(length, 0);
    p[0] = id;
    for (const auto& [at, text] : texts)
        std::copy(text.begin(), text.end(), p.begin() + at);
    for (const auto& [at, value] : bytes)
        p[at] = value;
    return Ssp(p);
}

class SimConfigurationHandler : public SimTest {
protected:
    std::string Variable(const char* name)
    {
        char text[256] = {};
        EXPECT_EQ(Lib().qelsim_config_get(pad, name, text, sizeof text), 0);
        return text;
    }
    // Sends a job's request (answered [id, 1]) and queries the state until
    // the job ends; the states seen.
    Bytes Job(const Bytes& request)
    {
        Send(request);
        EXPECT_EQ(Receive(), Ssp({request[3], 1}));
        Bytes states;
        for (int i = 0; i < 10; ++i) {
            Send(Ssp({16}));
            const Bytes answer = Receive();
            if (answer.size() != 6) break;
            states.push_back(answer[5]);
            if (answer[5] != 1 && answer[5] != 2) break;
        }
        return states;
    }
};

TEST_F(SimConfigurationHandler, JobsRunThroughTheirStates)
{
    const std::string brightness = "qel.pad.display.brightness";
    Send(Ssp({16}));
    EXPECT_EQ(Receive(), Ssp({16, 1, 0}));
    EXPECT_EQ(Job(Message(62, 19, {{2, brightness}})), (Bytes{1, 2, 3}));
    // The state stays until the next job.
    Send(Ssp({16}));
    EXPECT_EQ(Receive(), Ssp({16, 1, 3}));
    Bytes value(61, 0);
    value[0] = 0;
    std::string eighty = "80";
    std::copy(eighty.begin(), eighty.end(), value.begin() + 1);
    Bytes want{19, 1};
    want.insert(want.end(), value.begin(), value.end());
    Send(Message(62, 19, {{2, brightness}}, {{1, 1}}));
    EXPECT_EQ(Receive(), Ssp(want));

    // More queries at 2 when tests ask for them.
    ASSERT_EQ(Lib().qelsim_set_value(pad, "configuration_handler_busy_queries", 3), 0);
    EXPECT_EQ(Job(Message(61, 20, {{1, brightness}, {41, "42"}})), (Bytes{1, 2, 2, 2, 3}));
    EXPECT_EQ(Variable(brightness.c_str()), "42");
    ASSERT_EQ(Lib().qelsim_set_value(pad, "configuration_handler_busy_queries", 1), 0);

    // Persisted values: reset goes back to them, invalidate to the default.
    EXPECT_EQ(Job(Message(61, 23, {{1, brightness}})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Job(Message(61, 20, {{1, brightness}, {41, "50"}})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Job(Message(61, 22, {{1, brightness}})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Variable(brightness.c_str()), "42");
    EXPECT_EQ(Job(Message(61, 24, {{1, brightness}})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Variable(brightness.c_str()), "80");
    EXPECT_EQ(Job(Message(61, 22, {{1, brightness}})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Variable(brightness.c_str()), "80");

    // Texts go as hex pairs.
    EXPECT_EQ(Job(Message(61, 20, {{1, "qel.pad.touch.configuration"}, {41, "4142"}})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Variable("qel.pad.touch.configuration"), "AB");
}

TEST_F(SimConfigurationHandler, FilesAndTheTransferRam)
{
    EXPECT_EQ(Job(Message(81, 21, {{1, "qel.pad.com.baudrate"}, {61, "baud.txt"}})), (Bytes{1, 2, 3}));
    Bytes data(64);
    uint32_t length = 0;
    ASSERT_EQ(Lib().qelsim_file_read(pad, "baud.txt", data.data(), 64, &length), 0);
    EXPECT_EQ(std::string(data.begin(), data.begin() + length), "115200");

    EXPECT_EQ(Job(Message(31, 17, {{1, "all.txt"}})), (Bytes{1, 2, 3}));
    ASSERT_EQ(Lib().qelsim_config_set(pad, "qel.pad.display.timeout", "5"), 0);
    EXPECT_EQ(Job(Message(32, 18, {{2, "all.txt"}})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Variable("qel.pad.display.timeout"), "300");

    const std::string text = "qel.pad.display.timeout: 9\n";
    ASSERT_EQ(Lib().qelsim_memory_write(pad, QELSIM_MEMORY_TRANSFER_RAM, 0,
                                        reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<uint32_t>(text.size())),
              0);
    EXPECT_EQ(Job(Ssp({18, 1})), (Bytes{1, 2, 3}));
    EXPECT_EQ(Variable("qel.pad.display.timeout"), "9");
}

TEST_F(SimConfigurationHandler, ErrorsAndRefusals)
{
    struct Case {
        Bytes request;
        Bytes states; // empty: the request is refused with `answer`
        Bytes answer = {};
    };
    const Case cases[] = {
        {Message(62, 19, {{2, "no.such"}}), {1, 2, 4}},
        {Message(61, 20, {{1, "qel.pad.name"}, {41, "4142"}}), {1, 2, 4}},
        {Message(61, 20, {{1, "qel.pad.display.brightness"}, {41, "256"}}), {1, 2, 4}},
        {Message(61, 20, {{1, "qel.pad.touch.configuration"}, {41, "4"}}), {1, 2, 4}},
        {Message(32, 18, {{2, "missing.txt"}}), {1, 2, 4}},
        {Message(31, 17, {{1, "a-name-of-21-letters!"}}), {1, 2, 4}},
        {Message(61, 22, {{1, "qel.pad.name"}}), {1, 2, 4}},
        {Message(61, 23, {{1, "no.such"}}), {1, 2, 4}},
        {Message(61, 24, {{1, "qel.pad.name"}}), {1, 2, 4}},
        // Short requests, unknown ids, a get result before any get.
        {Ssp({17, 0}), {}, Ssp({17, 3})},
        {Ssp({18}), {}, Ssp({18, 3})},
        {Ssp({18, 2}), {}, Ssp({18, 3})},
        {Ssp({25}), {}, Ssp({25, 2})},
        {Ssp({15}), {}, Ssp({15, 2})},
        {Message(62, 19, {}, {{1, 1}}), {}, Ssp({19, 3})},
    };
    for (const Case& c : cases) {
        if (c.states.empty()) {
            Send(c.request);
            EXPECT_EQ(Receive(), c.answer);
        } else {
            EXPECT_EQ(Job(c.request), c.states);
        }
    }
    // While a job runs nothing new is taken.
    Send(Message(31, 17, {{1, "x.txt"}}));
    EXPECT_EQ(Receive(), Ssp({17, 1}));
    Send(Message(31, 17, {{1, "x.txt"}}));
    EXPECT_EQ(Receive(), Ssp({17, 0}));
}

} // namespace
