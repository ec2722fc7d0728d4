#include "platform/frame_pool.h"

#include <new>
#include <utility>

namespace tallowmere {

namespace {

// A frame remembers where its block came from in the few bytes before it: a pool, or none.
constexpr std::size_t kFrameHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

FramePool::~FramePool() {
  for (FreeBlock* first : first_) {
    while (first) ::operator delete(std::exchange(first, first->next));
  }
}

void* FramePool::Take(std::size_t size) {
  const std::size_t cls = ClassOf(size);
  if (cls >= kClasses) return ::operator new(size);
  if (FreeBlock* block = first_[cls]) {
    first_[cls] = block->next;
    --count_[cls];
    return block;
  }
  return ::operator new((cls + 1) * kGrain);
}

void FramePool::Give(void* block, std::size_t size) noexcept {
  const std::size_t cls = ClassOf(size);
  if (cls < kClasses && count_[cls] < kKeepPerClass) {
    first_[cls] = ::new (block) FreeBlock{first_[cls]};
    ++count_[cls];
    return;
  }
  ::operator delete(block);  // unsized: clang declares the sized form only on request
}

void* PlaceFrame(FramePool* pool, std::size_t size) {
  void* block = pool ? pool->Take(size + kFrameHeader) : ::operator new(size + kFrameHeader);
  *static_cast<FramePool**>(block) = pool;
  return static_cast<std::byte*>(block) + kFrameHeader;
}

void ReleaseFrame(void* frame, std::size_t size) noexcept {
  void* block = static_cast<std::byte*>(frame) - kFrameHeader;
  if (FramePool* pool = *static_cast<FramePool**>(block)) {
    pool->Give(block, size + kFrameHeader);
  } else {
    ::operator delete(block);
  }
}

}  // namespace tallowmere
