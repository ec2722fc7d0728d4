#pragma once
// The bounded store under both file-system caches: values kept per POSIX path with the identity
// their entry had when read. Never holds more than its count and weight allow, never hands out a
// value whose identity no longer matches.

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/file_identity.h"

namespace tallowmere {

/// Which value goes first when the store is full.
enum class Eviction {
  StoredLongestAgo,  // first in, first out
  UsedLongestAgo,    // every value found counts as new again
};

/// Values keyed by path within a bound on their count and on their summed weight (bytes, names);
/// when full, the value stored (or used) longest ago goes first.
template <typename Value>
class IdentityKeyedStore {
 public:
  IdentityKeyedStore(std::size_t maxEntries, std::size_t maxWeight,
                     Eviction eviction = Eviction::StoredLongestAgo)
      : maxEntries_(maxEntries), maxWeight_(maxWeight), eviction_(eviction) {}

  /// The value kept for `path` under exactly `identity`, else null. An entry whose file or folder
  /// has changed since is dropped here. The pointer holds until the next store.
  Value* Find(const std::string& path, const FileIdentity& identity) {
    const auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    if (it->second.identity != identity) {
      Erase(it);  // what it held is of no further use
      return nullptr;
    }
    if (eviction_ == Eviction::UsedLongestAgo) {
      order_.splice(order_.end(), order_, it->second.order);
    }
    return &it->second.value;
  }

  /// Keeps `value`, weighing `weight`, for `path` under `identity` in place of anything kept
  /// there before, evicting as the bounds need; false when it can never fit.
  bool Store(const std::string& path, const FileIdentity& identity, Value value,
             std::size_t weight) {
    if (maxEntries_ == 0 || weight > maxWeight_) return false;
    if (const auto old = entries_.find(path); old != entries_.end()) Erase(old);
    while (!order_.empty() && (entries_.size() >= maxEntries_ || weight_ + weight > maxWeight_)) {
      Erase(entries_.find(order_.front()));
    }
    order_.push_back(path);
    weight_ += weight;
    entries_.emplace(path, Entry{identity, std::move(value), weight, std::prev(order_.end())});
    return true;
  }

  /// Forgets what is kept for `path`, if anything.
  void Forget(const std::string& path) {
    if (const auto it = entries_.find(path); it != entries_.end()) Erase(it);
  }

  /// Forgets every value for which `stale(value)` holds.
  template <typename Stale>
  void ForgetIf(Stale&& stale) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      const auto next = std::next(it);
      if (stale(it->second.value)) Erase(it);
      it = next;
    }
  }

  /// Sets the bound on the summed weight; values kept already stay until the next store.
  void SetMaxWeight(std::size_t maxWeight) noexcept { maxWeight_ = maxWeight; }

  std::size_t Entries() const noexcept { return entries_.size(); }
  /// The summed weight of the values kept.
  std::size_t Weight() const noexcept { return weight_; }

 private:
  /// One kept value: the identity it was read under, its weight, its place in the store order.
  struct Entry {
    FileIdentity identity;
    Value value;
    std::size_t weight;
    std::list<std::string>::iterator order;
  };
  using EntryMap = std::unordered_map<std::string, Entry>;

  /// Forgets the entry `it` points at.
  void Erase(typename EntryMap::iterator it) {
    weight_ -= it->second.weight;
    order_.erase(it->second.order);
    entries_.erase(it);
  }

  std::size_t maxEntries_;
  std::size_t maxWeight_;
  Eviction eviction_;
  EntryMap entries_;
  std::list<std::string> order_;  // paths, stored (or used) longest ago first
  std::size_t weight_ = 0;
};

}  // namespace tallowmere
