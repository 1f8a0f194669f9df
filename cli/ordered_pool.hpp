// Units of work (a block to compress, a frame to decode) coded on N threads
// and handed back in the order they were read.
//
// run_ordered(threads, window, produce, work, consume):
//   produce(Unit&) -> bool   fills the next unit (reads a block or a frame);
//                            false: nothing more to read (the end, or an
//                            error the caller keeps)
//   work(Unit&)              codes it; called on any thread, for different
//                            units at once, so it touches only its unit
//   consume(Unit&) -> bool   writes it; called in the order of produce, on
//                            the calling thread; false stops the run
// The calling thread reads and writes; `threads` workers code. With one
// thread there is no worker: each unit is read, coded and written in turn on
// the calling thread, as a single-threaded program would.
//
// Memory: at most `window` units exist at once (each reused once it has been
// written; the caller gives two per thread, fewer for very large blocks),
// whatever the length of the input; the reader waits while they are all in
// flight. So the memory is a few blocks per thread, and the output, written
// in order, is the same for any number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rkcli {

template <class Unit, class Produce, class Work, class Consume>
bool run_ordered(unsigned threads, std::size_t window, Produce&& produce, Work&& work, Consume&& consume) {
    if (threads <= 1) {
        Unit u;
        while (produce(u)) {
            work(u);
            if (!consume(u)) return false;
        }
        return true;
    }

    if (window < 2) window = 2;
    if (threads > window) threads = static_cast<unsigned>(window);
    std::vector<std::unique_ptr<Unit>> units(window);
    std::vector<char> done(window, 0);  // under m
    std::deque<std::size_t> pending;    // under m: units read and not yet taken by a worker
    bool stopping = false;              // under m
    std::mutex m;
    std::condition_variable work_ready, unit_done;

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            std::unique_lock lock(m);
            for (;;) {
                work_ready.wait(lock, [&] { return stopping || !pending.empty(); });
                if (stopping) return;
                const std::size_t k = pending.front();
                pending.pop_front();
                lock.unlock();
                work(*units[k]);
                lock.lock();
                done[k] = 1;
                unit_done.notify_all();
            }
        });

    std::size_t head = 0, in_flight = 0;
    bool more = true, ok = true;
    while (ok) {
        while (more && in_flight < window) {
            const std::size_t k = (head + in_flight) % window;
            if (!units[k]) units[k] = std::make_unique<Unit>();
            if (!(more = produce(*units[k]))) break;
            std::lock_guard lock(m);
            done[k] = 0;
            pending.push_back(k);
            ++in_flight;
            work_ready.notify_one();
        }
        if (in_flight == 0) break;
        {
            std::unique_lock lock(m);
            unit_done.wait(lock, [&] { return done[head] != 0; });
        }
        ok = consume(*units[head]);
        head = (head + 1) % window;
        --in_flight;
    }

    {
        // Units still in flight after a failed write are dropped; a worker
        // finishes the one it holds.
        std::lock_guard lock(m);
        stopping = true;
        work_ready.notify_all();
    }
    for (auto& t : workers) t.join();
    return ok;
}

}  // namespace rkcli
