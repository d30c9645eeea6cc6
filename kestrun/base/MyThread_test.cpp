/*
 * Exercises worker threads with real runs: lambdas count themselves in atomics and are held or
 * released through flags, so checks fall at a known point of a run. The usual path is Start,
 * WaitForThreadFunction, then a look at the counters and at the lines a TCaptureLogger kept. What
 * a lambda captures by reference is declared ahead of the thread object, which is therefore
 * destroyed first and waits for its run. Long timeouts just bound a hang, while 0 asks for the
 * present state. The last tests treat TAsyncWorker and TStopWatch in the same way.
 */
#include "base/MyThread.h"

#include "base/AsyncWorker.h"
#include "base/StopWatch.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

using namespace kestrun;
using namespace std::chrono_literals;

TEST(MyThread, EachStartPerformsOneRun)
{
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    TMyThread thread(MakeSmart<TSilentLogger>(), [&](TThreadParam&) {
        ++runs;
        // Holds the first run open, so that the second Start below is sure to meet an active run.
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(thread.WaitForThreadFunction(0)); // nothing has run yet
    thread.Start();
    // True as soon as Start returns, whether or not the thread has entered the lambda yet.
    EXPECT_TRUE(thread.IsRunning());
    thread.Start(); // ignored while the run is active
    release = true;
    EXPECT_TRUE(thread.WaitForThreadFunction(5000));
    // A wait does not use up the end of a run: asking again with no time to spare still gives
    // true.
    EXPECT_TRUE(thread.WaitForThreadFunction(0));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(runs, 1);
    // `release` is still true, so this run leaves its loop at once.
    thread.Start();
    EXPECT_TRUE(thread.WaitForThreadFunction(5000));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(thread.Wait(false, 0), TWaitResult::wrTimeout); // the thread lives on
}

TEST(MyThread, AFailedRunIsLoggedAndTheThreadStaysUsable)
{
    auto log = MakeSmart<TCaptureLogger>();
    std::atomic<int> runs{0};
    TMyThread thread(log, [&](TThreadParam&) {
        // The counter picks the failing run: the first sees 1 and throws, the second sees 2 and
        // ends normally.
        if (++runs == 1) throw EConvertError(u"bad number");
    });
    thread.Start();
    ASSERT_TRUE(thread.WaitForThreadFunction(5000));
    thread.Start();
    ASSERT_TRUE(thread.WaitForThreadFunction(5000));
    EXPECT_EQ(runs, 2);
    // Allowed here because the wait above has seen the run end. The empty runnable makes the third
    // run fail with a message of its own.
    thread.SetRunnable({});
    thread.Start();
    ASSERT_TRUE(thread.WaitForThreadFunction(5000));
    // Three runs, two lines: the successful second run logs nothing.
    EXPECT_EQ(log->Lines(),
              (std::vector<std::u16string>{u"TMyThread.Execute> exception caught: bad number",
                                           u"TMyThread.Execute> exception caught: TMyThread: no runnable set"}));
}

// Whatever a run raises, the thread takes the next start, and the waiter of
// each run learns whether it failed: a thread that ended on a failure would
// leave the next start's waiter waiting for ever.
TEST(MyThread, ARunThatRaisesAnythingIsReportedAndTheThreadTakesTheNextStart)
{
    auto log = MakeSmart<TCaptureLogger>();
    // A library exception, two standard ones and a plain int. The int carries no message, hence
    // the "unknown exception" line expected at the end.
    const std::function<void()> failures[] = {
        [] { throw EConvertError(u"bad number"); },
        [] { throw std::runtime_error("broken"); },
        [] { throw std::bad_alloc(); },
        [] { throw 7; },
    };
    // A plain object without a lock: it is changed between a finished wait and the next Start,
    // when no run can be reading it.
    std::function<void()> next;
    std::atomic<int> runs{0};
    TMyThread thread(log, [&](TThreadParam&) {
        ++runs;
        if (next) next();
    });
    for (const auto& failure : failures) {
        // Each round adds a failing and a clean run: when `before` is 2, the count must be 4 at
        // the end of the round.
        const int before = runs;
        next = failure;
        thread.Start();
        // ASSERT, not EXPECT: after a timeout the run may still be active, and going on would
        // change `next` under it.
        ASSERT_TRUE(thread.WaitForThreadFunction(60000));
        EXPECT_TRUE(thread.RunFailed());
        next = nullptr;
        thread.Start();
        ASSERT_TRUE(thread.WaitForThreadFunction(60000)) << "the thread ended after run " << before + 1;
        EXPECT_FALSE(thread.RunFailed());
        EXPECT_EQ(runs, before + 2);
    }
    EXPECT_EQ(log->Lines(), (std::vector<std::u16string>{u"TMyThread.Execute> exception caught: bad number",
                                                         u"TMyThread.Execute> exception caught: broken",
                                                         u"TMyThread.Execute> exception caught: std::bad_alloc",
                                                         u"TMyThread.Execute> exception caught: unknown exception"}));
    EXPECT_EQ(thread.Wait(false, 0), TWaitResult::wrTimeout); // the thread lives on
}

// A start taken back either had not begun (no run at all, and the thread
// takes the next start) or had (the run happens once and is waited for):
// never half of each. Many rounds meet both sides of the race.
TEST(MyThread, AWithdrawnStartRunsNeverAndATakenOneOnce)
{
    std::atomic<int> runs{0};
    TMyThread thread(MakeSmart<TSilentLogger>(), [&](TThreadParam&) { ++runs; });
    for (int round = 0; round < 200; ++round) {
        const int before = runs;
        thread.Start();
        // Called straight after Start, so it races the thread's pickup of the run; the result
        // tells which side won.
        const bool tookBack = thread.Withdraw();
        // Must succeed on both sides of the race. With a run under way it also makes the count
        // below final.
        ASSERT_TRUE(thread.WaitForThreadFunction(5000)) << round;
        // With `before` at 5, the count is 5 for a start taken back and 6 for one that ran.
        EXPECT_EQ(runs, before + (tookBack ? 0 : 1)) << round;
        EXPECT_FALSE(thread.IsRunning()) << round;
    }
    EXPECT_FALSE(thread.Withdraw()); // nothing pending
    const int before = runs;
    thread.Start();
    ASSERT_TRUE(thread.WaitForThreadFunction(5000));
    EXPECT_EQ(runs, before + 1);
}

// A run on the calling thread fails as a thread's run does: the same lines,
// and false for every failure.
TEST(MyThread, RunCaughtLogsFailuresAsAThreadDoes)
{
    auto log = MakeSmart<TCaptureLogger>();
    TThreadParam param;
    EXPECT_FALSE(TMyThread::RunCaught([](TThreadParam&) { throw EConvertError(u"bad number"); }, param, log));
    EXPECT_FALSE(TMyThread::RunCaught([](TThreadParam&) { throw std::runtime_error("broken"); }, param, log));
    EXPECT_FALSE(TMyThread::RunCaught([](TThreadParam&) { throw 7; }, param, log));
    // An empty runnable ends as a logged failure too, not as an exception that reaches the caller.
    EXPECT_FALSE(TMyThread::RunCaught({}, param, log));
    int ran = 0;
    EXPECT_TRUE(TMyThread::RunCaught([&](TThreadParam&) { ++ran; }, param, log));
    EXPECT_EQ(ran, 1);
    // Five calls, four lines: the run that succeeded leaves no trace in the log.
    EXPECT_EQ(log->Lines(), (std::vector<std::u16string>{u"TMyThread.Execute> exception caught: bad number",
                                                         u"TMyThread.Execute> exception caught: broken",
                                                         u"TMyThread.Execute> exception caught: unknown exception",
                                                         u"TMyThread.Execute> exception caught: TMyThread: no "
                                                         u"runnable set"}));
}

TEST(MyThread, AbortEndsARunThatPollsTerminate)
{
    auto log = MakeSmart<TCaptureLogger>();
    int param = 7;
    std::atomic<void*> seen{nullptr};
    auto thread = std::make_unique<TMyThread>(
        log,
        [&](TThreadParam& p) {
            // Doubles as the start signal: the address of `param` is not null, so the loop below
            // ends once the run is here.
            seen = p.Param();
            while (!p.Terminate())
                std::this_thread::sleep_for(1ms);
        },
        &param);
    thread->Start();
    // Without this wait the abort could arrive before the run began, and `seen` would still be
    // null when it is checked.
    while (seen == nullptr)
        std::this_thread::sleep_for(1ms);
    TMyThread::AbortAndFree(thread, false);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(seen, &param);
    // Just the two abort lines: a run that leaves on Terminate is no failure, and destroying the
    // thread object after the abort logs nothing more.
    EXPECT_EQ(log->Lines(),
              (std::vector<std::u16string>{u"[TMyThread] Aborting Thread", u"[TMyThread] Aborting Thread done"}));
}

TEST(MyThread, AbortDetachesARunThatIgnoresTerminate)
{
    auto log = MakeSmart<TCaptureLogger>();
    // The flags are shared and captured by value because the run outlives the thread object, and
    // would outlive the test itself if the last loop gave up.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    {
        TMyThread thread(log, [release, finished, started](TThreadParam& p) {
            *started = true;
            // Ignores Terminate on purpose, so that the abort has to run into its time limit.
            while (!*release)
                std::this_thread::sleep_for(1ms);
            // The parameter is still alive after the owner gave up waiting.
            p.SetParam(nullptr);
            *finished = true;
        });
        thread.Start();
        while (!*started)
            std::this_thread::sleep_for(1ms);
        // 20 ms in place of the default 20000 keeps the test short.
        thread.Abort(false, 20);
        // False although the lambda is still looping, as the next check shows: the abort has given
        // the run up.
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_FALSE(*finished);
    } // destroying the detached thread object must not wait
    EXPECT_EQ(log->Lines().size(), 2u);
    *release = true;
    // At least 1 ms a round, so the detached run gets 5 seconds or more to finish.
    for (int i = 0; i < 5000 && !*finished; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*finished);
}

TEST(AsyncWorker, RunsOnceAndReportsTheEnd)
{
    std::atomic<int> runs{0};
    // There is no Start call: constructing the worker sets the job going.
    TAsyncWorker worker([&] { ++runs; });
    EXPECT_EQ(worker.Wait(), TWaitResult::wrSignaled);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(worker.IsTerminated());

    // An exception counts as an end of the job, so the waiter is released and not left hanging.
    TAsyncWorker failing([] { throw Exception(u"silent"); });
    EXPECT_EQ(failing.Wait(5000), TWaitResult::wrSignaled);
}

TEST(AsyncWorker, DestructionStopsAPollingLoop)
{
    std::atomic<bool> started{false};
    std::atomic<bool> left{false};
    {
        TAsyncWorker worker([&](const TAsyncWorker& self) {
            started = true;
            while (!self.IsTerminated())
                std::this_thread::sleep_for(1ms);
            left = true;
        });
        while (!started)
            std::this_thread::sleep_for(1ms);
        // A wait that times out asks nothing of the job: the loop goes on and IsTerminated stays
        // false.
        EXPECT_EQ(worker.Wait(10), TWaitResult::wrTimeout);
        EXPECT_FALSE(worker.IsTerminated());
    }
    // Set as the job's last act, so finding it true right after the block shows that the
    // destructor waited and did not just raise the flag.
    EXPECT_TRUE(left);

    std::atomic<bool> detachedRan{false};
    // No worker object is left to wait on, so the flag is polled instead.
    TAsyncWorker::RunDetached([&] { detachedRan = true; });
    for (int i = 0; i < 5000 && !detachedRan; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(detachedRan);
}

TEST(StopWatch, MeasuresOneSpanAndDoesNotAccumulate)
{
    TStopWatch watch;
    EXPECT_EQ(watch.GetTime(), 0);
    watch.Start();
    std::this_thread::sleep_for(30ms);
    watch.Stop();
    const std::int64_t first = watch.GetTime();
    // The sleep lasts at least 30 ms but may be longer on a busy machine, so there is no upper
    // bound to check.
    EXPECT_GE(first, 30);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(watch.GetTime(), first); // frozen while stopped
    // Read ahead of Start, so the span from here covers the watch's own. Time carried over from
    // the first span, 30 ms or more, would exceed it.
    const std::int64_t before = MonotonicMs();
    watch.Start();
    EXPECT_LE(watch.GetTime(), MonotonicMs() - before); // starts again from 0
    watch.Start();                                      // a running watch is left alone
    watch.Reset();
    // Reset puts the time back but leaves a running watch running.
    EXPECT_TRUE(watch.Started());
    EXPECT_GE(watch.GetTime(), 0);
}
