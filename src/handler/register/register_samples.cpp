/*
 * Gathers the sample card of each card type that has one, sorted by position, and builds the list
 * once per process. sampleCards hands out a read-only view of that stored list.
 */
#include "handler/register/register_samples.h"

#include <algorithm>
#include <vector>

#include "handler/cards/card_type.h"

namespace quorvin::handler {

namespace {

std::vector<SampleCard> collectSamples() {
  std::vector<SampleCard> samples;
  for (const CardType& t : cardTypes())
    if (t.sample)
      samples.push_back({t.name, t.sample->title, t.sample->dataJSON, t.sample->size, t.sample->position});
  // std::sort is not stable, so samples with equal positions may come out in any order.
  std::sort(samples.begin(), samples.end(),
            [](const SampleCard& a, const SampleCard& b) { return a.position < b.position; });
  return samples;
}

}  // namespace

std::span<const SampleCard> sampleCards() {
  // A function-local static is built on the first call, once even under concurrent first calls,
  // and lives until the program ends, so the returned span stays valid.
  static const std::vector<SampleCard> samples = collectSamples();
  return samples;
}

}  // namespace quorvin::handler
