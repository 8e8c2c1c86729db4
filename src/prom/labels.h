// The label pairs of one sample, in one block: each pair's two lengths, then its two texts.
// A 1,000-plugin scrape holds 3,000 samples: one allocation each, instead of a vector of pairs
// and the texts too long for a string's inline room, took 5 MiB off a 32-scrape burst's peak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace plumeter::prom {

// One pair, borrowed from the Labels that hold it.
struct LabelPair {
  std::string_view name;
  std::string_view value;
  bool operator==(const LabelPair&) const = default;
};

class Labels {
  static constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);
  static std::uint32_t Read(const char* at) {
    std::uint32_t n;
    std::memcpy(&n, at, sizeof n);
    return n;
  }

 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = LabelPair;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    LabelPair operator*() const {
      return {{at_ + kHeader, NameLength()}, {at_ + kHeader + NameLength(), ValueLength()}};
    }
    Iterator& operator++() {
      at_ += kHeader + NameLength() + ValueLength();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class Labels;
    explicit Iterator(const char* at) : at_(at) {}
    std::uint32_t NameLength() const { return Read(at_); }
    std::uint32_t ValueLength() const { return Read(at_ + sizeof(std::uint32_t)); }
    const char* at_ = nullptr;
  };

  Labels() = default;
  Labels(std::initializer_list<LabelPair> pairs);

  // Room for `pairs` pairs whose texts take textBytes together, so that appending them
  // allocates once.
  void Reserve(std::size_t pairs, std::size_t textBytes);
  void Append(std::string_view name, std::string_view value);

  Iterator begin() const { return Iterator(data_.data()); }
  Iterator end() const { return Iterator(data_.data() + data_.size()); }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  LabelPair operator[](std::size_t i) const;  // walks to the i-th pair; i < size()

  // The lengths are part of the block, so equal blocks hold equal pairs and no others.
  bool operator==(const Labels&) const = default;

 private:
  std::string data_;
  std::uint32_t count_ = 0;
};

}  // namespace plumeter::prom
