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
//                            a writer thread; false stops the run
// The calling thread reads, `threads` workers code, one more thread writes;
// produce and consume each run on one thread, so each may keep state of its
// own, but what one of them sets the other must not read until the run is
// over. With one thread there is no other: each unit is read, coded and
// written in turn on the calling thread, as a single-threaded program would.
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
    // Under m: which units are coded, the ones read and not yet taken by a
    // worker, the ring of units in use (head: the next to write), and how
    // the run ends.
    std::vector<char> done(window, 0);
    std::deque<std::size_t> pending;
    std::size_t head = 0, in_use = 0;
    bool read_all = false, stopping = false, failed = false;
    std::mutex m;
    std::condition_variable work_ready, changed;

    std::vector<std::thread> workers;
    workers.reserve(threads + 1);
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
                changed.notify_all();
            }
        });
    // The writer: a thread of its own, so that a write that waits (a disk
    // that takes its time, a slow pipe) does not hold up the reading.
    std::thread writer([&] {
        std::unique_lock lock(m);
        for (;;) {
            changed.wait(lock, [&] { return stopping || (in_use > 0 && done[head]) || (read_all && in_use == 0); });
            if (stopping || in_use == 0) return;
            const std::size_t k = head;
            lock.unlock();
            const bool ok = consume(*units[k]);
            lock.lock();
            if (!ok) {
                failed = stopping = true;
                work_ready.notify_all();
                changed.notify_all();
                return;
            }
            head = (head + 1) % window;
            --in_use;
            changed.notify_all();
        }
    });

    for (;;) {
        std::size_t k;
        {
            std::unique_lock lock(m);
            changed.wait(lock, [&] { return stopping || in_use < window; });
            if (stopping) break;
            k = (head + in_use) % window;  // free: neither coded nor written until in_use counts it
        }
        if (!units[k]) units[k] = std::make_unique<Unit>();
        if (!produce(*units[k])) break;
        std::lock_guard lock(m);
        done[k] = 0;
        pending.push_back(k);
        ++in_use;
        work_ready.notify_one();
    }
    {
        std::lock_guard lock(m);
        read_all = true;
        changed.notify_all();
    }
    writer.join();
    {
        // Units still in flight after a failed write are dropped; a worker
        // finishes the one it holds.
        std::lock_guard lock(m);
        stopping = true;
        work_ready.notify_all();
    }
    for (auto& t : workers) t.join();
    return !failed;
}

}  // namespace rkcli
