#include "media/broadcast_info.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

// libsndfile keeps at most 16 KiB of coding history, and takes a record only when it
// is shorter than its own room: this leaves room for the terminating zero.
constexpr size_t kLongestHistory = 16 * 1024 - 2;
typedef SF_BROADCAST_INFO_VAR(kLongestHistory) LongBroadcastInfo;
constexpr size_t kHistoryOffset = offsetof(LongBroadcastInfo, coding_history);

}  // namespace

std::string ReadBroadcastInfo(SNDFILE* file) {
  std::unique_ptr<LongBroadcastInfo> record(new LongBroadcastInfo());
  if (sf_command(file, SFC_GET_BROADCAST_INFO, record.get(), sizeof *record) != SF_TRUE) return std::string();
  const size_t history = std::min<size_t>(record->coding_history_size, kLongestHistory);
  return std::string(reinterpret_cast<const char*>(record.get()), kHistoryOffset + history);
}

bool WriteBroadcastInfo(SNDFILE* file, const std::string& record, std::string& error) {
  // At least the fixed-size record, and a zero after the history, which libsndfile
  // reads as text.
  std::vector<char> bytes(std::max(record.size() + 1, sizeof(SF_BROADCAST_INFO)), '\0');
  std::copy(record.begin(), record.end(), bytes.begin());
  if (sf_command(file, SFC_SET_BROADCAST_INFO, bytes.data(), static_cast<int>(bytes.size())) == SF_TRUE) return true;
  error = sf_error(file) != SF_ERR_NO_ERROR ? sf_strerror(file) : "the format holds none";
  return false;
}
