/*
 * Packs label pairs into one string buffer, each as two 32-bit lengths followed by the two texts,
 * and finds a pair by index by walking that layout from the front.
 */
#include "prom/labels.h"

namespace plumeter::prom {

Labels::Labels(std::initializer_list<LabelPair> pairs) {
  std::size_t bytes = 0;
  for (const auto& p : pairs) bytes += p.name.size() + p.value.size();
  Reserve(pairs.size(), bytes);
  for (const auto& p : pairs) Append(p.name, p.value);
}

void Labels::Reserve(std::size_t pairs, std::size_t textBytes) {
  data_.reserve(data_.size() + pairs * kHeader + textBytes);
}

void Labels::Append(std::string_view name, std::string_view value) {
  // Texts come from bodies bounded far below 4 GiB; the lengths are 32 bits wide.
  const std::uint32_t lengths[2] = {static_cast<std::uint32_t>(name.size()),
                                    static_cast<std::uint32_t>(value.size())};
  data_.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
  data_.append(name);
  data_.append(value);
  ++count_;
}

LabelPair Labels::operator[](std::size_t i) const {
  // Pairs differ in length, so no offset can be computed: index 2 steps over two whole pairs.
  auto it = begin();
  while (i-- > 0) ++it;
  return *it;
}

}  // namespace plumeter::prom
