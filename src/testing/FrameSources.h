#pragma once
// An in-memory frame source for tests and tools: the frames of a list, then
// the end, with Error set when it is given one (a capture that breaks off
// part way).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "capture/CaptureReader.h"

namespace velmar::test {

class VectorFrameSource final : public FrameSource {
 public:
  explicit VectorFrameSource(std::vector<CapturedFrame> Frames, std::string FailAtEnd = {})
      : FFrames(std::move(Frames)), FFailAtEnd(std::move(FailAtEnd)) {}
  bool Next(CapturedFrame& Out) override {
    if (FNext >= FFrames.size()) {
      FError = FFailAtEnd;
      return false;
    }
    Out = FFrames[FNext++];
    return true;
  }
  const std::string& Error() const override { return FError; }

 private:
  std::vector<CapturedFrame> FFrames;
  std::string FFailAtEnd;
  std::string FError;
  size_t FNext = 0;
};

}  // namespace velmar::test
