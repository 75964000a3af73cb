// Capacity of one link direction over time: the link model's schedule of constant-rate steps or
// delivery-opportunity trace.
#pragma once

#include "link_model/capacity.h"

namespace sim {

using linkmodel::Capacity;
using linkmodel::RateStep;

}  // namespace sim
