// Fuzz target: the call tracker over a run of frames, the call table and
// each call's flow.
//
// Input: records of octet 0 (bit 0 the direction, bits 7 to 2 the time since
// the frame before in tenths of a second), octet 1 (the frame's length) and
// the frame; the last record ends where the input ends.
//
// Checked for every input: every call begins with its SETUP and holds no
// more messages than frames came; its clearing message is one of its own,
// a duration only for a call answered and cleared; the flow has a row per
// message; the table has its header and one CR LF line per call.
#include <algorithm>

#include "FuzzSupport.h"
#include "calls/CallFlow.h"
#include "calls/CallTable.h"
#include "calls/CallTracker.h"

int VelmarFuzzOne(const uint8_t* Data, size_t Size) {
  using namespace velmar;
  TCallTracker Tracker;
  int64_t Time = 1'709'294'400'000'000;
  uint64_t Number = 0;
  for (size_t At = 0; At + 2 <= Size;) {
    const uint8_t Flags = Data[At];
    const size_t Length = std::min<size_t>(Data[At + 1], Size - At - 2);
    const ByteView Frame(reinterpret_cast<const char*>(Data + At + 2), Length);
    At += 2 + Length;
    Time += int64_t{Flags >> 2} * 100'000;
    Tracker.OnFrame({++Number, Time, Flags & 1, Frame});
  }
  Tracker.OnEnd();

  size_t Messages = 0;
  for (const TCall& Call : Tracker.Calls()) {
    VELMAR_FUZZ_CHECK(!Call.Events.empty());
    VELMAR_FUZZ_CHECK(Call.Events.front().Message.MessageType == q931::Setup);
    VELMAR_FUZZ_CHECK(Call.Messages() == Call.Events.size());
    if (const auto Clearing = Call.Clearing()) VELMAR_FUZZ_CHECK(*Clearing < Call.Events.size());
    if (Call.DurationUsec()) VELMAR_FUZZ_CHECK(Call.Answered() && Call.Cleared());
    VELMAR_FUZZ_CHECK(Call.EndUsec().has_value() == Call.Cleared());
    VELMAR_FUZZ_CHECK(CallFlow(Call).size() == Call.Events.size());
    Messages += Call.Events.size();
  }
  VELMAR_FUZZ_CHECK(Messages <= Number);

  const std::string Csv = CallsToCsv(Tracker.Calls());
  VELMAR_FUZZ_CHECK(Csv.rfind(std::string(CallCsvHeader) + "\r\n", 0) == 0);
  size_t Lines = 0;
  for (size_t I = 0; I < Csv.size(); ++I) {
    if (Csv[I] != '\n') continue;
    VELMAR_FUZZ_CHECK(I > 0 && Csv[I - 1] == '\r');
    ++Lines;
  }
  VELMAR_FUZZ_CHECK(Lines == Tracker.Calls().size() + 1);
  return 0;
}

VELMAR_FUZZ_ENTRY
