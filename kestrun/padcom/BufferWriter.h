#pragma once
// The transfer-RAM writers of a pad: one TBufferWriterData hands out chunks
// of the data to write, and one writer per HID sub-device takes chunks from
// it on a thread of its own and sends each as an output report, so that a
// large transfer uses every endpoint of the pad at once. The pad places each
// chunk by the offset it carries, whatever the order of arrival.
//
// Transfer-RAM output report (R = the device's output report size):
//   0 report id 0 | 1 command 25 | 2 0 | 3-4 offset (16 bits) |
//   5-6 length n (16 bits, at most R - 7) | 7.. the chunk | rest 0

#include "base/ByteTools.h"
#include "base/Logger.h"
#include "base/MyThread.h"
#include "base/RWLock.h"
#include "padcom/HidDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrun {

// The shared source of the chunks of one write. The data is not copied: it
// must outlive the write (TPadCom::WriteToTr waits for its writers).
class TBufferWriterData {
public:
    TBufferWriterData(std::int32_t dstAddress, TByteView toWrite, std::int32_t bytesToWrite);
    TBufferWriterData(const TBufferWriterData&) = delete;
    TBufferWriterData& operator=(const TBufferWriterData&) = delete;

    // A new write: the data, its start address and the count (clipped to
    // the data); nothing handed out yet.
    void Init(std::int32_t dstAddress, TByteView toWrite, std::int32_t bytesToWrite);

    // Takes the next chunk: offset = the bytes handed out so far; copies up
    // to maxCount bytes into buffer at index (clipped to the data and the
    // buffer); count = bytes copied, 0 when the data is used up.
    void GetChunk(TByteSpan buffer, std::int32_t& offset, std::int32_t& count, std::size_t index,
                  std::int32_t maxCount);

    std::int32_t DstAddress() const { return m_dstAddress; }
    // Every byte of the write has been handed out.
    bool AllTaken();

private:
    TByteView m_toWrite;
    std::int32_t m_dstAddress = 0;
    std::int32_t m_bytesProcessed = 0;
    std::int32_t m_bytesToWrite = 0;
    // Only writers take chunks, one at a time: a plain mutex, held for the
    // copy of one chunk.
    std::mutex m_lock;
};

// Pauses of a writer after a failed report; tests count them instead.
using TWriterPause = std::function<void(std::uint32_t milliseconds)>;

// One writer: its write loop runs on its own thread, started by Run, or on
// the caller's thread through RunHere.
class TBufferWriter {
public:
    TBufferWriter(TLoggerPtr logger, TBufferWriterData* data, AHidDevicePtr device, TWriterPause pause = {});
    // Ends a running loop (it leaves between chunks) and its thread.
    virtual ~TBufferWriter();
    TBufferWriter(const TBufferWriter&) = delete;
    TBufferWriter& operator=(const TBufferWriter&) = delete;

    // Starts one run of the write loop. A thread still busy with an earlier
    // run is aborted and replaced; an idle one is used again.
    void Run();
    // One run of the write loop on the calling thread, which returns when it
    // ends; a failure is logged as the writer's thread logs it and counts as
    // a write error. `whenSlow`
    // is called once, from the loop, as soon as the run has taken longer
    // than kSlowRun (a report that waits for a pad, or a failed report's
    // pause): the moment when more writers pay for the start of their
    // threads.
    void RunHere(std::function<void()> whenSlow = {});
    // Takes back the run that Run started when its thread has not begun it
    // yet (see TMyThread::Withdraw): the writer then takes no chunk.
    void Withdraw();
    // True when the current run has ended within timeout ms; a run that
    // raised then counts as a write error. Raises Exception "no thread
    // available" before the first Run.
    bool Wait(int timeout);
    // Aborts the run and forgets the thread.
    void Abort();

    // The loop gave up on a chunk or raised (a run on the writer's thread
    // once Wait has seen it end).
    bool WriteErrorOccured() const { return m_WriteErrorOccured.load(); }

    AHidDevicePtr Device() const;
    void SetDevice(AHidDevicePtr device);

    static constexpr std::chrono::microseconds kSlowRun{100};

protected:
    virtual void DoWrite(TThreadParam& param) = 0;
    void Pause(std::uint32_t milliseconds);
    // The loop calls this before each report and after each pause; it calls
    // RunHere's `whenSlow` once the run is slow. The clock is read before
    // the second report and every kSlowCheckEvery reports after it, and
    // after every pause: a read costs a good part of a report to the
    // simulator.
    void BeforeReport(bool afterPause = false);

    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_WriteErrorOccured{false};
    TBufferWriterData* m_WriteData;
    TLoggerPtr m_Logger;

private:
    mutable std::mutex m_deviceMutex;
    AHidDevicePtr m_Device;
    std::unique_ptr<TMyThread> m_Thread;
    TWriterPause m_pause;
    // RunHere's: its callback, the start of its run and the reports so far.
    static constexpr unsigned kSlowCheckEvery = 8;
    std::function<void()> m_whenSlow;
    std::chrono::steady_clock::time_point m_runStart;
    unsigned m_reports = 0;
};

// Writes chunks of at most R - 7 bytes as transfer-RAM output reports to its
// one sub-device; a report is tried up to 10 times, 100 ms apart, before the
// writer gives up.
class TTransferRamWriter : public TBufferWriter {
public:
    using TBufferWriter::TBufferWriter;

protected:
    void DoWrite(TThreadParam& param) override;
};

} // namespace kestrun
