/*
 * Replaces the global operator new and delete so heap allocations are counted on a thread while
 * its thread-local flag is on, then calls processBlock thousands of times while a second thread
 * keeps changing a parameter. The flag is on only during each processBlock call, so setup and
 * other threads never add to the count. The run must end with no counted allocation and at least
 * eight completed engine rebuilds.
 */
#include "tests/support/fake_host.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Counts heap allocations made on a thread while it has counting switched on.
namespace
{
// Thread-local, so switching it on for the processing thread leaves allocations made by any other
// thread uncounted.
thread_local bool countingOnThisThread = false;
std::atomic<long> allocationsWhileCounting { 0 };

void* allocate (std::size_t size)
{
    if (countingOnThisThread)
        ++allocationsWhileCounting;
    // A zero-byte request asks malloc for one byte, because malloc(0) may return null, which would
    // be taken as failure and throw.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingOnThisThread)
        ++allocationsWhileCounting;
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants the size to be a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 gives (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Memory from malloc and from aligned_alloc is released by free alike, so the size and alignment
// arguments of the deletes below are ignored.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

TEST (Realtime, ProcessBlockAllocatesNothingWhileNotesPlayAndBuffersFlip)
{
    FakeHost host (48000.0, 128);
    host.setParameter ("amplitudeEnvPoint2X", 0.3f);
    host.loadSample (testsignals::sine (60000, 55.0, 44100.0, 0.8f), 44100.0);

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer withNote, empty;
    withNote.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
    withNote.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), 0);

    std::atomic<bool> stop { false };
    std::thread automation ([&] {
        float db = 0.0f;
        while (! stop.load())
        {
            host.setParameter ("amplitudeSliderDb", db);
            // Steps down 3 dB a pass and wraps once below -30, so the values run 0, -3, ..., -30,
            // -33, then 0 again.
            db = db < -30.0f ? 0.0f : db - 3.0f;
            juce::Thread::sleep (4);
        }
    });

    const auto rebuildsBefore = host.engine().getCompletedRebuildCount();
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    long allocations = 0;
    int blocks = 0;
    // Leaving early needs both eight new rebuilds and 2000 blocks; otherwise the 30-second
    // deadline ends the loop and the rebuild check below fails.
    while ((host.engine().getCompletedRebuildCount() < rebuildsBefore + 8 || blocks < 2000)
           && juce::Time::getMillisecondCounter() < end)
    {
        buffer.clear();
        countingOnThisThread = true;
        // Block 0 and every 300th block after it carry the two note-ons, so notes keep restarting
        // throughout the run.
        host.processor().processBlock (buffer, blocks % 300 == 0 ? withNote : empty);
        countingOnThisThread = false;
        ++blocks;
        if (blocks % 4 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    allocations = allocationsWhileCounting.load();
    stop.store (true);
    automation.join();

    EXPECT_GE (host.engine().getCompletedRebuildCount(), rebuildsBefore + 8);
    EXPECT_EQ (allocations, 0);
}
