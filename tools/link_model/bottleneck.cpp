#include "link_model/bottleneck.h"

namespace linkmodel {

int64_t Bottleneck::limitForTime(int64_t queueTime, int64_t t, int64_t minBytes) const {
  if (service_ == Service::kScheduled) {
    if (queueTime == 0 || cap_.isUnlimited()) return -1;
    const double rate = cap_.drainRateAt(static_cast<uint64_t>(t));
    if (rate <= 0) return -1;
    return static_cast<int64_t>(rate * static_cast<double>(queueTime) * 1e-6 / 8.0);
  }
  double rate;
  if (mode_ == Mode::kRate) {
    rate = rateBps_;  // an outage keeps the limit of its rate, so the buffer does not vanish
  } else if (mode_ == Mode::kTrace) {
    rate = trace_->meanRateBps();
  } else {
    return -1;
  }
  double bytes = rate / 8.0 * static_cast<double>(queueTime) / kNsPerS;
  if (!(bytes < 9e18)) bytes = 9e18;  // a huge rate times a long time passes any integer
  return std::max(minBytes, static_cast<int64_t>(bytes));
}

double Bottleneck::capacityNowBps(int64_t now) const {
  if (now < outageUntil_) return 0;
  if (mode_ == Mode::kUnlimited) return -1;
  return mode_ == Mode::kRate ? rateBps_ : trace_->meanRateBps();
}

}  // namespace linkmodel
