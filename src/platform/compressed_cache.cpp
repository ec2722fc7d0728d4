/*
 * Keeps compressed bodies in memory within a byte budget, one slot per path and coding, each body
 * tagged with the identity of the version it was made from. A caller that misses in Find calls
 * Claim, and the one told true compresses, then ends its claim with Store or Abandon. One mutex
 * guards the slots, the recency list and the byte total. A slot lives only while it has a body or
 * an open claim.
 */
#include "platform/compressed_cache.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace tallowmere {

std::size_t CompressedCache::SlotHash::operator()(const SlotKeyView& key) const noexcept {
  const std::size_t path = std::hash<std::string_view>{}(key.path);
  return path ^ (CodingIndex(key.coding) + 0x9e3779b97f4a7c15u + (path << 6) + (path >> 2));
}

// Must give the same hash as the view overload, or a lookup by view would miss the stored key.
std::size_t CompressedCache::SlotHash::operator()(const SlotKey& key) const noexcept {
  return (*this)(SlotKeyView{key.path, key.coding});
}

CompressedCache::CompressedCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

std::shared_ptr<const std::string> CompressedCache::Find(const CompressedKey& key) {
  Dropped dropped;  // declared before the lock, so freed after it is let go
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = slots_.find(SlotKeyView{key.path, key.coding});
  if (found == slots_.end()) return nullptr;
  Slot& slot = found->second;
  if (slot.body == nullptr) return nullptr;
  if (slot.bodyIdentity != key.identity) {
    DropBody(slot, dropped);
    ForgetIfIdle(slot);
    return nullptr;
  }
  // Moves the entry to the most recently used end; splice keeps slot.order valid.
  order_.splice(order_.end(), order_, slot.order);
  return slot.body;
}

bool CompressedCache::Claim(const CompressedKey& key) {
  Dropped dropped;
  const std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = SlotOf(key);
  if (slot.body != nullptr) {
    if (slot.bodyIdentity == key.identity) return false;  // there to be found
    DropBody(slot, dropped);
  }
  // Someone is already compressing this very version, so the caller need not.
  if (std::find(slot.claims.begin(), slot.claims.end(), key.identity) != slot.claims.end()) {
    return false;
  }
  slot.claims.push_back(key.identity);
  slot.latestClaimed = key.identity;
  return true;
}

bool CompressedCache::Store(const CompressedKey& key, std::shared_ptr<const std::string> body) {
  Dropped dropped;
  const std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = SlotOf(key);
  std::erase(slot.claims, key.identity);
  const std::size_t weight =
      body == nullptr ? 0 : body->size() + key.path.size() + kEntryOverhead;
  // A late result for an older version is refused: claim A, claim B, then A's Store returns false
  // and B's is kept.
  if (body == nullptr || slot.latestClaimed != key.identity || weight > budget_) {
    ForgetIfIdle(slot);
    return false;
  }
  // Taking this slot off the list first also keeps EvictFor from erasing it while `slot` is still
  // in use.
  DropBody(slot, dropped);  // a copy kept before, of this version or another
  EvictFor(weight, dropped);
  slot.body = std::move(body);
  slot.bodyIdentity = key.identity;
  slot.weight = weight;
  slot.order = order_.insert(order_.end(), &slot);
  bytes_ += weight;
  return true;
}

void CompressedCache::Abandon(const CompressedKey& key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = slots_.find(SlotKeyView{key.path, key.coding});
  if (found == slots_.end()) return;
  std::erase(found->second.claims, key.identity);
  ForgetIfIdle(found->second);
}

void CompressedCache::SetBudget(std::size_t budgetBytes) {
  Dropped dropped;
  const std::lock_guard<std::mutex> lock(mutex_);
  budget_ = budgetBytes;
  EvictFor(0, dropped);
}

std::size_t CompressedCache::Budget() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return budget_;
}

std::size_t CompressedCache::Bytes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t CompressedCache::Entries() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Counts kept bodies; slots with only claims are not in the list.
  return order_.size();
}

CompressedCache::Slot& CompressedCache::SlotOf(const CompressedKey& key) {
  auto found = slots_.find(SlotKeyView{key.path, key.coding});
  if (found == slots_.end()) {
    found = slots_.emplace(SlotKey{std::string(key.path), key.coding}, Slot{}).first;
    // The slot points at its own key in the map, which lets ForgetIfIdle find it from a list
    // entry.
    found->second.key = &found->first;
    found->second.latestClaimed = key.identity;
  }
  return found->second;
}

void CompressedCache::DropBody(Slot& slot, Dropped& dropped) {
  if (slot.body == nullptr) return;
  order_.erase(slot.order);
  bytes_ -= slot.weight;
  slot.weight = 0;
  // The caller's list takes the reference, so a large body is not freed under the lock.
  dropped.push_back(std::move(slot.body));
  slot.body = nullptr;
}

// May erase the slot, so callers must not touch the reference afterwards.
void CompressedCache::ForgetIfIdle(Slot& slot) {
  if (slot.body != nullptr || !slot.claims.empty()) return;
  slots_.erase(slots_.find(SlotKeyView{slot.key->path, slot.key->coding}));
}

void CompressedCache::EvictFor(std::size_t incoming, Dropped& dropped) {
  // With a budget of 100, 90 held and 30 incoming, the oldest go until at most 70 remain.
  while (!order_.empty() && bytes_ + incoming > budget_) {
    Slot& oldest = *order_.front();
    DropBody(oldest, dropped);
    ForgetIfIdle(oldest);
  }
}

}  // namespace tallowmere
