#pragma once
// Where coroutine frames come from: a loop's own blocks, kept by size between uses, so that the
// frames of a request cost no allocation once a loop has served a few.

#include <array>
#include <cstddef>

namespace tallowmere {

/// Blocks for frames, kept by size once given back. One per loop, used on its thread only; it
/// must outlive every frame it gave. What it keeps is bounded per size.
class FramePool {
 public:
  FramePool() = default;
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool();

  /// A block of at least `size` bytes.
  void* Take(std::size_t size);
  /// Takes back a block Take gave for `size` bytes.
  void Give(void* block, std::size_t size) noexcept;

 private:
  static constexpr std::size_t kGrain = 128;
  static constexpr std::size_t kClasses = 32;  // frames up to 4 KiB
  // As many as a loop's slots can hold at once (each a connection's frame and a request's).
  static constexpr std::size_t kKeepPerClass = 2048;
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr std::size_t ClassOf(std::size_t size) noexcept {
    return size == 0 ? 0 : (size - 1) / kGrain;
  }
  std::array<FreeBlock*, kClasses> first_{};
  std::array<std::size_t, kClasses> count_{};
};

/// A base for an object whose member coroutines take their frames from a loop's pool (a
/// connection): the compiler hands the object to the frame's allocation, which finds the pool.
class PooledFrames {
 public:
  explicit PooledFrames(FramePool& pool) noexcept : framePool_(&pool) {}
  FramePool& Frames() const noexcept { return *framePool_; }

 private:
  FramePool* framePool_;
};

/// A frame of `size` bytes, from `pool` or, without one, from the allocator. Out of line, so the
/// compiler never pairs the allocator's own call with the frame's release.
void* PlaceFrame(FramePool* pool, std::size_t size);
/// Gives back a frame PlaceFrame made for `size` bytes to where it came from.
void ReleaseFrame(void* frame, std::size_t size) noexcept;

}  // namespace tallowmere
