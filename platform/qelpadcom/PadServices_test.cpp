// The simulated pad's services (HID streams, configuration, special
// commands, dialog scripts, pen packets), driven through the library's
// feature reports as a pad user would: the refusals and answers that the
// pad object's own tests do not reach.

#include "SimTestLibrary.h"

#include <gtest/gtest.h>

namespace qelsim::test {
namespace {

using Report = std::array<uint8_t, 65>;

class SimServices : public SimTest {
protected:
    // Command 91 with an event from report byte 3 on; answers {result, stream result}.
    std::pair<uint8_t, uint8_t> HostEvent(std::initializer_list<uint8_t> event)
    {
        Report r = Request(91);
        std::copy(event.begin(), event.end(), r.begin() + 3);
        Report a = Exchange(r);
        return {a[2], a[3]};
    }
    std::pair<uint8_t, uint8_t> Open(uint8_t id, uint8_t flags)
    {
        return HostEvent({4, 0xFF, 0xFF, 0xFF, 0xFF, flags, 0, 0, 0, id, 0});
    }
    uint8_t ConfigurationState() { return Exchange(Request(39))[3 + 18]; }
    Report Command(uint8_t command, std::initializer_list<std::pair<std::size_t, uint8_t>> bytes)
    {
        Report r = Request(command);
        for (auto [at, v] : bytes)
            r[at] = v;
        return Exchange(r);
    }
};

} // namespace

TEST_F(SimServices, HidStreamEventsAndTheirRefusals)
{
    using P = std::pair<uint8_t, uint8_t>;
    for (uint8_t id = 1; id <= 8; ++id)
        EXPECT_EQ(Open(id, 3), P(0, 0));
    EXPECT_EQ(Open(9, 3), P(45, 4));                                          // a ninth stream
    EXPECT_EQ(Open(1, 2), P(0, 0));                                           // an open stream again
    EXPECT_EQ(HostEvent({1, 1, 0, 0, 0, 0, 0, 1, 0, 13, 0, 0, 0}), P(45, 3)); // data nobody asked for
    EXPECT_EQ(HostEvent({2}), P(45, 3));                                      // a completion nobody asked for
    EXPECT_EQ(HostEvent({7}), P(45, 2));
    EXPECT_EQ(HostEvent({0}), P(45, 2));
    EXPECT_EQ(HostEvent({5, 99, 0}), P(45, 1));
    EXPECT_EQ(Exchange(Request(90))[3], 0); // nothing pending

    auto request = Lib().qelsim_hid_stream_request;
    EXPECT_EQ(request(pad, 2, 10, 5), 0);
    EXPECT_EQ(request(pad, 2, 0, 1), -1);  // one read at a time
    EXPECT_EQ(request(pad, 77, 0, 1), -1); // not open
    Report e = Exchange(Request(90));
    EXPECT_EQ(e[3], 3);
    EXPECT_EQ(e[4], 2);
    EXPECT_EQ(e[6], 10);
    EXPECT_EQ(e[10], 5);
    EXPECT_EQ(HostEvent({1, 2, 0, 10, 0, 0, 0, 10, 0, 13, 0, 0, 0}), P(45, 3)); // past the asked range
    EXPECT_EQ(HostEvent({1, 2, 0, 12, 0, 0, 0, 3, 0, 55, 0, 0, 0}), P(0, 0));
    EXPECT_EQ(HostEvent({1, 2, 0, 12, 0, 0, 0, 10, 0, 55, 0, 0, 0}), P(45, 2)); // beyond the event
    EXPECT_EQ(HostEvent({2}), P(0, 0));
    uint8_t got[16];
    uint32_t n = 0;
    EXPECT_EQ(Lib().qelsim_hid_stream_received(pad, 2, got, 16, &n), 0);
    EXPECT_EQ(n, 15u);

    // Writing needs flag bit 0: stream 1 was opened again read only.
    auto send = Lib().qelsim_hid_stream_send;
    const uint8_t data[60] = {};
    EXPECT_EQ(send(pad, 1, 0, data, 60), -1);
    EXPECT_EQ(send(pad, 3, 0, data, 60), 0);
    EXPECT_EQ(Value("hid_stream_pending_events"), 2u);
    EXPECT_EQ(HostEvent({6}), P(0, 0));
    EXPECT_EQ(Value("hid_stream_pending_events"), 0u);
    EXPECT_EQ(HostEvent({5, 3, 0}), P(45, 1));
}

TEST_F(SimServices, ConfigurationJobsShowInTheStateBlock)
{
    EXPECT_EQ(ConfigurationState(), 0);
    EXPECT_EQ(Command(71, {{2, 1}})[2], 40); // no result yet
    Report start = Request(71);
    const char name[] = "qel.pad.display.timeout";
    std::copy(name, name + sizeof name - 1, start.begin() + 3);
    EXPECT_EQ(Exchange(start)[2], 0);
    EXPECT_EQ(Command(76, {{2, 'x'}})[2], 40); // a job runs
    EXPECT_EQ(Command(71, {{2, 1}})[2], 40);
    EXPECT_EQ(ConfigurationState(), 1);
    EXPECT_EQ(ConfigurationState(), 2);
    EXPECT_EQ(ConfigurationState(), 3);
    EXPECT_EQ(ConfigurationState(), 3);
    Report result = Command(71, {{2, 1}});
    EXPECT_EQ(result[2], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&result[3])), "300");

    // A pad file name longer than the file system takes fails the save.
    Report save = Request(73);
    std::string file(25, 'f');
    std::copy(file.begin(), file.end(), save.begin() + 2);
    EXPECT_EQ(Exchange(save)[2], 0);
    ConfigurationState();
    ConfigurationState();
    EXPECT_EQ(ConfigurationState(), 255);

    EXPECT_EQ(Command(15, {{2, 0}, {4, 1}, {5, 3}})[2], 41); // no such child
    EXPECT_EQ(Command(15, {{2, 16}, {4, 0}})[2], 41);        // a value needs a path
    EXPECT_EQ(Command(15, {{2, 9}, {4, 3}})[2], 42);         // a sub-command it does not know
}

TEST_F(SimServices, SpecialAndDialogRefusals)
{
    EXPECT_EQ(Command(250, {{2, 99}})[2], 42);
    EXPECT_EQ(Command(250, {{2, 16}, {3, 0}, {6, 0x20}, {7, 51}})[2], 41);
    EXPECT_EQ(Command(250, {{2, 17}, {3, 0xFF}, {4, 0xFF}, {6, 0x20}, {7, 2}})[2], 28); // past the RAM's end
    EXPECT_EQ(Command(250, {{2, 9}, {3, 2}})[2], 41);
    EXPECT_EQ(Command(250, {{2, 4}, {3, 4}})[2], 41);

    EXPECT_EQ(Command(220, {{2, 0}, {7, 2}, {8, 0}})[2], 41);
    EXPECT_EQ(Command(220, {{2, 0}, {7, 2}, {8, 57}})[2], 41);
    EXPECT_EQ(Command(220, {{2, 0}, {7, 3}})[2], 41);
    EXPECT_EQ(Command(220, {{2, 0}, {7, 0}})[2], 41); // no file name
    EXPECT_EQ(Command(220, {{2, 7}})[2], 42);
    // An opcode the pad does not know runs with "command not found".
    EXPECT_EQ(Command(220, {{2, 0}, {7, 2}, {8, 2}, {9, 2}, {10, 99}})[2], 0);
    Report last = Command(42, {});
    EXPECT_EQ(last[3] | (last[4] << 8) | (last[5] << 16) | (last[6] << 24), 0x02FFFFFE);
    EXPECT_EQ(last[7], 2);
    EXPECT_EQ(last[8], 99);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&last[9])), "command not found");
    // A META value that does not read.
    EXPECT_EQ(Command(220, {{2, 0}, {7, 2}, {8, 4}, {9, 1}, {10, 6}, {11, 0}, {12, 1}})[2], 0);
    EXPECT_EQ(Value("dialog_last_error"), 0xFE000001u);
}

TEST_F(SimServices, PenPacketsQueueOnEndpointZeroWhileNobodyListens)
{
    auto start = Lib().qelsim_pen_start;
    qelsim_pen_config bad{0, 1, 0, 0, 0, 64, 6};
    EXPECT_EQ(start(pad, &bad), -1);
    bad = {100, 1, 0, 0, 0, 20, 6};
    EXPECT_EQ(start(pad, &bad), -1);
    qelsim_pen_config config{5000, 3, 254, 1, 1, 64, 4};
    ASSERT_EQ(start(pad, &config), 0);
    ASSERT_EQ(Lib().qelsim_pen_wait(pad, 10000), 0);
    // ReadFile hands each queued packet on with the report id 0 in front.
    std::vector<std::array<uint8_t, 64>> packets;
    for (;;) {
        std::array<uint8_t, 65> report{};
        uint32_t moved = 0;
        ASSERT_EQ(Lib().ReadFile(pad, 0, report.data(), 65, &moved), 0u);
        if (moved == 0) break;
        EXPECT_EQ(moved, 65u);
        EXPECT_EQ(report[0], 0);
        std::array<uint8_t, 64> p{};
        std::copy(report.begin() + 1, report.end(), p.begin());
        packets.push_back(p);
    }
    ASSERT_EQ(packets.size(), 3u);
    // Counters 254, then a skip of one after each packet: 0, 2.
    EXPECT_EQ(packets[0][1], 254);
    EXPECT_EQ(packets[1][1], 0);
    EXPECT_EQ(packets[2][1], 2);
    const auto& p = packets[1];
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[2] | (p[3] << 8), 1);      // line
    EXPECT_EQ(p[4] | (p[5] << 8), 1001);   // X
    EXPECT_EQ(p[6] | (p[7] << 8), 2001);   // Y
    EXPECT_EQ(p[8] | (p[9] << 8), 101);    // Z
    EXPECT_EQ(p[12] | (p[13] << 8), 2999); // X of sample 2
    EXPECT_EQ(p[16] | (p[17] << 8), 500);  // Z of sample 2
    EXPECT_EQ(p[61], 4);
    EXPECT_EQ(Lib().qelsim_pen_stop(pad), 0);
    EXPECT_EQ(Lib().qelsim_pen_stop(pad), -1);
}

} // namespace qelsim::test
