/*
 * Runs a plug-in's filter table against an edit held in memory, serving its host calls and
 * recording each one. The edit functions cut the samples into runs of one video frame each. The
 * records handed to the plug-in sit between guard zones in one Guarded block, checked after every
 * FilterProc and FilterWndProc call. The services are plain functions that find their host through
 * the process-wide LiveHosts list, which a host joins at construction and leaves at destruction,
 * so a handle from a destroyed host finds none. ProcessFrame, SendWindowMessage and RenderEdit
 * reach the plug-in with PassControl around its code.
 */
#include "refhost/reference_host.h"

#include <algorithm>
#include <cstring>

#include "host/tracks.h"

// ---- The edit ---------------------------------------------------------------------

int64_t EditLength(const Edit& edit) {
  if (edit.generate) return edit.generatedLength;
  // Zero channels give 0 rather than a division by zero.
  return edit.channels > 0 ? static_cast<int64_t>(edit.samples.size()) / edit.channels : 0;
}

int64_t FrameStart(const Edit& edit, int64_t frame) {
  // Integer division rounds down: at 48000 Hz and 30000/1001 fps, frame 1 starts at
  // 48000*1001/30000 = 1601.6, so 1601.
  return frame * edit.audioRate * edit.videoScale / edit.videoRate;
}

int32_t FrameCount(const Edit& edit) {
  // The smallest k with FrameStart(k) >= length: ceil(length * videoRate / (audioRate * videoScale)).
  const int64_t perSecond = static_cast<int64_t>(edit.audioRate) * edit.videoScale;
  const int64_t scaled = EditLength(edit) * edit.videoRate;
  // Example with those rates and 3203 samples: (96,090,000 + 48,047,999) / 48,048,000 = 2, and
  // FrameStart(2) = 3203 reaches the end.
  return static_cast<int32_t>((scaled + perSecond - 1) / perSecond);
}

int64_t FrameRoom(int32_t videoRate, int32_t videoScale, int32_t audioRate) {
  // Any non-positive rate gives 0.
  if (videoRate <= 0 || videoScale <= 0 || audioRate <= 0) return 0;
  const int64_t perScale = static_cast<int64_t>(audioRate) * videoScale;
  // One more than the longest frame can be: 48000*1001/30000 rounds up to 1602, giving 1603.
  return (perScale + videoRate - 1) / videoRate + 1;
}

int32_t FrameLength(const Edit& edit, int32_t frame) {
  // Frames outside 0..FrameCount-1 have length 0.
  if (frame < 0 || frame >= FrameCount(edit)) return 0;
  // The last frame is cut at the edit's end; with 3203 samples, frame 1 spans 1601..3203, 1602
  // samples.
  const int64_t end = std::min(FrameStart(edit, frame + 1), EditLength(edit));
  return static_cast<int32_t>(end - FrameStart(edit, frame));
}

std::vector<int16_t> FrameSound(const Edit& edit, int32_t frame) {
  const size_t length = static_cast<size_t>(FrameLength(edit, frame)) * edit.channels;
  // Out-of-range frames give an empty vector without touching the edit.
  if (length == 0) return {};
  std::vector<int16_t> sound(length);
  WriteFrameSound(edit, frame, sound.data());
  return sound;
}

// out must hold FrameLength times channels values; a frame of length 0 writes nothing.
void WriteFrameSound(const Edit& edit, int32_t frame, int16_t* out) {
  const int32_t length = FrameLength(edit, frame);
  if (length <= 0) return;
  if (edit.generate) {
    edit.generate(FrameStart(edit, frame), length, out);
    return;
  }
  std::memcpy(out, edit.samples.data() + FrameStart(edit, frame) * edit.channels,
              static_cast<size_t>(length) * edit.channels * sizeof(int16_t));
}

const char* HostServiceName(HostService service) {
  switch (service) {
    case HostService::ReadFrameAudio: return "ReadFrameAudio";
    case HostService::IsFrameSaved: return "IsFrameSaved";
    case HostService::RefreshFilterWindow: return "RefreshFilterWindow";
    case HostService::GetFileInfo: return "GetFileInfo";
    case HostService::IsFilterActive: return "IsFilterActive";
    case HostService::GetSelection: return "GetSelection";
    case HostService::SetSelection: return "SetSelection";
  }
  // For values outside the enumeration.
  return "?";
}

// ---- Guarded memory -----------------------------------------------------------------
// Every record and buffer handed to the plug-in lies between two guard zones filled
// with a known pattern. A changed guard byte means the plug-in wrote outside it.

namespace {

constexpr size_t kGuardBytes = 64;
constexpr unsigned char kGuardByte = 0xA5;

template <typename T>
struct GuardedRecord {
  unsigned char front[kGuardBytes];
  T value;
  unsigned char back[kGuardBytes];

  GuardedRecord() {
    std::memset(front, kGuardByte, sizeof front);
    std::memset(back, kGuardByte, sizeof back);
  }
  bool Intact() const {
    for (size_t i = 0; i < kGuardBytes; ++i) {
      if (front[i] != kGuardByte || back[i] != kGuardByte) return false;
    }
    return true;
  }
};

// A sound buffer of `values` 16-bit values between guard zones.
class GuardedSamples {
 public:
  // The whole storage starts as guard values; data() is 32 values in from the front, and Intact
  // checks 32 on each side.
  explicit GuardedSamples(size_t values)
      : values_(values), storage_(2 * kGuardValues + values, kGuardValue) {}
  int16_t* data() { return storage_.data() + kGuardValues; }
  bool Intact() const {
    for (size_t i = 0; i < kGuardValues; ++i) {
      if (storage_[i] != kGuardValue || storage_[kGuardValues + values_ + i] != kGuardValue) {
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kGuardValues = kGuardBytes / 2;
  static constexpr int16_t kGuardValue = static_cast<int16_t>(0xA5A5);
  size_t values_;
  std::vector<int16_t> storage_;
};

// A function-local static, made at first use and shared by every host in the process.
std::vector<ReferenceHost*>& LiveHosts() {
  static std::vector<ReferenceHost*> hosts;
  return hosts;
}

}  // namespace

struct ReferenceHost::Guarded {
  GuardedRecord<FilterTable> liveFilter;
  GuardedRecord<int32_t[TRACK_COUNT]> trackValues;
  GuardedRecord<HostFunctions> hostFunctions;
  GuardedRecord<ProcInfo> procInfo;
  // Outside the guards; CheckAfterCall compares the live record with it byte for byte.
  FilterTable liveFilterAsBuilt;  // to prove the plug-in never writes the live record
};

// ---- The services -------------------------------------------------------------------
// The plug-in reaches its host through an opaque edit handle or the live filter
// record; both lead back to the ReferenceHost. A handle that no live host handed out
// is recorded as such and answered with 0.

namespace {

// The handle is a host's own address, so only a live host's matches.
ReferenceHost* HostOfHandle(void* editHandle) {
  for (ReferenceHost* host : LiveHosts()) {
    if (host->editHandle() == editHandle) return host;
  }
  return nullptr;
}

ReferenceHost* HostOfFilter(FilterTable* filter) {
  for (ReferenceHost* host : LiveHosts()) {
    if (host->liveFilter() == filter) return host;
  }
  return nullptr;
}

// Tells a test's hook that control passes between the host and the plug-in.
void PassControl(ReferenceHost* host, bool pluginRuns) {
  // The hook is optional.
  if (host != nullptr && host->onControlPassed) host->onControlPassed(pluginRuns);
}

// The record of a call as it starts: the host's code runs from here on, and a test's
// mid-call hook runs first.
HostCall BeginCall(ReferenceHost* host, HostService service) {
  // Control passes to the host before the mid-call hook runs, so the hook sees the host running.
  PassControl(host, false);
  if (host != nullptr && host->onServiceCall) host->onServiceCall(service);
  // The second value records whether a live host answered.
  return HostCall{service, host != nullptr};
}

// Records the call as it ends, and hands control back to the plug-in.
void Record(ReferenceHost* host, const HostCall& call) {
  if (host == nullptr) return;
  // Every call is counted; calls keeps it only when recordCalls is set.
  ++host->callCounts[static_cast<int>(call.service)];
  if (host->recordCalls) host->calls.push_back(call);
  PassControl(host, true);
}

int32_t HOST_CALL ServeReadFrameAudio(void* editHandle, int32_t frame, int16_t* buffer) {
  ReferenceHost* host = HostOfHandle(editHandle);
  HostCall call = BeginCall(host, HostService::ReadFrameAudio);
  call.frame = frame;
  if (host != nullptr && buffer != nullptr) {
    const Edit& edit = host->edit;
    const int32_t natural = FrameLength(edit, frame);
    WriteFrameSound(edit, frame, buffer);
    // The answer may differ from the natural length when a test's readLengthAnswer hook changes
    // it.
    call.answer = host->readLengthAnswer ? host->readLengthAnswer(frame, natural) : natural;
    // A host stands by what it answers: samples claimed beyond the frame's own are
    // silence, as far as the frame's room reaches. Left unwritten, they would be
    // whatever the plug-in's buffer held before, and no two runs would agree.
    const FileInfo& rates = host->fileInfo;  // what GetFileInfo reports
    // The zeroing is capped at the room from fileInfo, which a test may change: natural 1601,
    // answer 1603, room 1603 zeroes 2 samples per channel. An answer at or below natural zeroes
    // nothing.
    const int64_t claimed = std::min<int64_t>(
        call.answer, FrameRoom(rates.videoRate, rates.videoScale, rates.audioRate));
    if (claimed > natural) {
      // The offset counts values, so it is multiplied by the channel count.
      std::memset(buffer + static_cast<int64_t>(natural) * edit.channels, 0,
                  static_cast<size_t>((claimed - natural) * edit.channels) * sizeof(int16_t));
    }
  }
  Record(host, call);
  return call.answer;
}

int32_t HOST_CALL ServeIsFrameSaved(void* editHandle, int32_t frame) {
  ReferenceHost* host = HostOfHandle(editHandle);
  HostCall call = BeginCall(host, HostService::IsFrameSaved);
  call.frame = frame;
  if (host != nullptr) call.answer = host->unsavedFrames.count(frame) ? host->unsavedAnswer : 1;
  Record(host, call);
  return call.answer;
}

int32_t HOST_CALL ServeRefreshFilterWindow(FilterTable* filter) {
  ReferenceHost* host = HostOfFilter(filter);
  HostCall call = BeginCall(host, HostService::RefreshFilterWindow);
  // Keeps the slider values as they stand when the plug-in asks for a refresh.
  if (host != nullptr) std::memcpy(call.trackValues, host->trackValues(), sizeof call.trackValues);
  Record(host, call);
  // 1 is returned even when no host owns the filter.
  return 1;
}

int32_t HOST_CALL ServeGetFileInfo(void* editHandle, FileInfo* info) {
  ReferenceHost* host = HostOfHandle(editHandle);
  HostCall call = BeginCall(host, HostService::GetFileInfo);
  if (host != nullptr) {
    call.answer = host->getFileInfoAnswer;
    // info is filled only when the set answer is 1.
    if (call.answer == 1 && info != nullptr) *info = host->fileInfo;
  }
  Record(host, call);
  return call.answer;
}

int32_t HOST_CALL ServeIsFilterActive(FilterTable* filter) {
  ReferenceHost* host = HostOfFilter(filter);
  HostCall call = BeginCall(host, HostService::IsFilterActive);
  if (host != nullptr) call.answer = host->isFilterActiveAnswer;
  Record(host, call);
  return call.answer;
}

int32_t HOST_CALL ServeGetSelection(void* editHandle, int32_t* start, int32_t* end) {
  ReferenceHost* host = HostOfHandle(editHandle);
  HostCall call = BeginCall(host, HostService::GetSelection);
  // Without a selection the outputs are left as the plug-in passed them.
  if (host != nullptr && host->hasSelection) {
    call.start = host->selectionStart;
    call.end = host->selectionEnd;
    if (start != nullptr) *start = call.start;
    if (end != nullptr) *end = call.end;
    call.answer = 1;
  }
  Record(host, call);
  return call.answer;
}

int32_t HOST_CALL ServeSetSelection(void* editHandle, int32_t start, int32_t end) {
  ReferenceHost* host = HostOfHandle(editHandle);
  HostCall call = BeginCall(host, HostService::SetSelection);
  call.start = start;
  call.end = end;
  if (host != nullptr) {
    // Any values are taken, reversed ones too.
    host->hasSelection = true;
    host->selectionStart = start;
    host->selectionEnd = end;
    call.answer = 1;
  }
  Record(host, call);
  return call.answer;
}

}  // namespace

// ---- The host -----------------------------------------------------------------------

ReferenceHost::ReferenceHost(GetFilterTableFn getFilterTable, Edit editToHold)
    : edit(std::move(editToHold)), pluginTable_(getFilterTable()), guarded_(new Guarded) {
  // A test may change fileInfo after construction; ReadFrameAudio caps its zeroing by these
  // values.
  fileInfo.videoRate = edit.videoRate;
  fileInfo.videoScale = edit.videoScale;
  fileInfo.audioRate = edit.audioRate;

  HostFunctions& services = guarded_->hostFunctions.value;
  // Zeroed first, so any service not set below is null.
  std::memset(&services, 0, sizeof services);
  services.ReadFrameAudio = ServeReadFrameAudio;
  services.IsFrameSaved = ServeIsFrameSaved;
  services.RefreshFilterWindow = ServeRefreshFilterWindow;
  services.GetFileInfo = ServeGetFileInfo;
  services.IsFilterActive = ServeIsFilterActive;
  services.GetSelection = ServeGetSelection;
  services.SetSelection = ServeSetSelection;

  // The sliders start at the table's defaults, as a host lays them out.
  for (int track = 0; track < TRACK_COUNT; ++track) {
    guarded_->trackValues.value[track] = pluginTable_->trackDefaults[track];
  }

  // The live record is a copy of the table with the host's three words filled in.
  FilterTable& live = guarded_->liveFilter.value;
  // Copied from the plug-in's table, then the host's words are written over it.
  live = *pluginTable_;
  live.trackValues = guarded_->trackValues.value;
  live.hostFunctions = &services;
  // Replaced by SetModuleInstance when that is called.
  live.instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x10000000));
  // Taken after every write, so anything the host changes later must change both, as
  // SetModuleInstance does.
  guarded_->liveFilterAsBuilt = live;

  // Joined last, so a service call finds a host whose records are complete.
  LiveHosts().push_back(this);
}

ReferenceHost::~ReferenceHost() {
  std::vector<ReferenceHost*>& hosts = LiveHosts();
  // Removes every entry for this host from the list.
  hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

FilterTable* ReferenceHost::liveFilter() { return &guarded_->liveFilter.value; }

int32_t* ReferenceHost::trackValues() { return guarded_->trackValues.value; }

const int32_t* ReferenceHost::trackValues() const { return guarded_->trackValues.value; }

// Its own address; HostOfHandle compares against it.
void* ReferenceHost::editHandle() const { return const_cast<ReferenceHost*>(this); }

void ReferenceHost::SetModuleInstance(HINSTANCE instance) {
  guarded_->liveFilter.value.instance = instance;
  guarded_->liveFilterAsBuilt.instance = instance;
}

void ReferenceHost::CheckAfterCall(const char* procedure) {
  // Each failed check adds one fault naming the procedure.
  auto fault = [this, procedure](const char* what) {
    faults.push_back(std::string(what) + " after " + procedure);
  };
  if (!guarded_->liveFilter.Intact()) fault("live filter record guard changed");
  if (!guarded_->trackValues.Intact()) fault("trackValues guard changed");
  if (!guarded_->hostFunctions.Intact()) fault("HostFunctions guard changed");
  if (!guarded_->procInfo.Intact()) fault("ProcInfo guard changed");
  // Any byte that differs from the snapshot counts as a write by the plug-in.
  if (std::memcmp(&guarded_->liveFilter.value, &guarded_->liveFilterAsBuilt,
                  sizeof(FilterTable)) != 0) {
    fault("live filter record written");
  }
}

int32_t ReferenceHost::CallFilterProc(const ProcFields& fields, std::vector<int16_t>& audio) {
  // Negative counts count as 0, so the buffer is empty; audio is resized to match.
  const size_t values = static_cast<size_t>(std::max(fields.audioCount, 0)) *
                        static_cast<size_t>(std::max(fields.audioChannels, 0));
  audio.resize(values);
  // A fresh guarded copy, so a write past either end changes a guard.
  GuardedSamples buffer(values);
  if (values > 0) std::memcpy(buffer.data(), audio.data(), values * sizeof(int16_t));

  ProcInfo& info = guarded_->procInfo.value;
  // Zeroed so unset fields are 0; given is kept to catch writes by the plug-in.
  std::memset(&info, 0, sizeof info);
  info.currentFrame = fields.currentFrame;
  info.frameCount = fields.frameCount;
  info.audioData = buffer.data();
  info.audioCount = fields.audioCount;
  info.audioChannels = fields.audioChannels;
  info.editHandle = editHandle();
  const ProcInfo given = info;

  PassControl(this, true);
  const int32_t result = liveFilter()->filterProc(liveFilter(), &info);
  PassControl(this, false);

  CheckAfterCall("FilterProc");
  if (!buffer.Intact()) faults.push_back("sound buffer guard changed after FilterProc");
  if (std::memcmp(&info, &given, sizeof info) != 0) faults.push_back("ProcInfo written by FilterProc");
  // The sound is copied back even when faults were found.
  if (values > 0) std::memcpy(audio.data(), buffer.data(), values * sizeof(int16_t));
  return result;
}

int32_t ReferenceHost::ProcessFrame(int32_t frame, std::vector<int16_t>& audio) {
  ProcFields fields;
  fields.currentFrame = frame;
  fields.frameCount = frameCount();
  // 0 for a frame outside the edit, which gives an empty buffer.
  fields.audioCount = FrameLength(edit, frame);
  fields.audioChannels = edit.channels;
  // Into the caller's vector, which a render reuses frame after frame.
  audio.resize(static_cast<size_t>(fields.audioCount) * edit.channels);
  WriteFrameSound(edit, frame, audio.data());
  return CallFilterProc(fields, audio);
}

int32_t ReferenceHost::SendWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  PassControl(this, true);
  const int32_t answer =
      liveFilter()->filterWndProc(settingsWindow, message, wParam, lParam, nullptr, liveFilter());
  PassControl(this, false);
  CheckAfterCall("FilterWndProc");
  // On a nonzero answer currentFrame is processed into lastPreview; ProcessFrame's own result is
  // dropped.
  if (answer != 0) ProcessFrame(currentFrame, lastPreview);
  return answer;
}

std::vector<int16_t> ReferenceHost::RenderEdit() {
  std::vector<int16_t> rendered;
  // A generated edit holds no samples, so nothing is reserved for it.
  rendered.reserve(edit.samples.size());
  std::vector<int16_t> frameSound;
  const int32_t frames = frameCount();
  for (int32_t frame = 0; frame < frames; ++frame) {
    // One vector reused for every frame, then appended.
    ProcessFrame(frame, frameSound);
    rendered.insert(rendered.end(), frameSound.begin(), frameSound.end());
  }
  return rendered;
}

std::vector<HostCall> ReferenceHost::CallsOf(HostService service) const {
  std::vector<HostCall> matching;
  for (const HostCall& call : calls) {
    if (call.service == service) matching.push_back(call);
  }
  return matching;
}
