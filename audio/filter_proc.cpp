// The processing procedure: four stages in a fixed order, then 1.
//
// Each stage reads the slider values it needs from the host's live trackValues when
// it needs them, so the edge stage sees what the request stages changed, and it
// shapes the sound as the offset stage left it.
//
// The stages compute in the default floating-point mode and call the host's services
// in the host's own (host/fp_mode.h); the host gets its own state back at the end.

#include "audio/filter_proc.h"

#include "audio/edge_stage.h"
#include "audio/offset_stage.h"
#include "host/fp_mode.h"
#include "selection/request_flags.h"
#include "selection/request_stages.h"

int32_t HOST_CALL FilterProc(FilterTable* filter, ProcInfo* info) {
  if (filter == nullptr || info == nullptr || filter->trackValues == nullptr ||
      filter->hostFunctions == nullptr) {
    return 1;  // not a live filter record: nothing can be done safely
  }
  HostFpState host = EnterPluginFpState();

  RunOffsetStage(filter, info, &host);  // returns at once, without a host call, while offsetMs is 0
  if (startRequest != 0) RunStartRequestStage(filter, info, &host);
  if (endRequest != 0) RunEndRequestStage(filter, info, &host);
  RunEdgeStage(filter, info, &host);

  ReturnHostFpState(host);
  return 1;
}
