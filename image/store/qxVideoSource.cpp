/*
 * Supplies the default answers of frame sources, signals lost YUV frames, and passes a stream to
 * the installed creator or refuses it.
 */
#include "image/store/qxVideoSource.h"

#include "core/streams/qxStream.h"

namespace kyv {

TFrameSourceCreator FrameSourceCreatorHook = nullptr;
TFrameSourceFilter FrameSourceFilterHook = nullptr;

std::u16string TFrameSource::GetPixelFormatName() {
  return u"PF_BGRA8";
}

bool TFrameSource::IsHardwareDecoding() {
  return false;
}

void TFrameSource::Dispose() {
  if (Frames) {
    Frames->ClearOwnedDetached();
    Frames.Reset();
  }
  TRefObject::Dispose();
}

TYUVImage::TYUVImage(std::int32_t width, std::int32_t height) : Width(width), Height(height) {}

void TYUVImage::SetLost(bool lost) {
  // The exchange tests and sets in one atomic step, so when several threads report the same loss
  // only one calls OnChange.
  if (Lost.exchange(lost) || !lost) return;
  if (OnChange.Code) OnChange.Code(OnChange.Data, this);
}

TRef<TFrameSource> CreateFrameSource(TStream* stream, bool owns, const std::u16string& fileName,
                                     bool option1, bool option2) {
  // The filter is optional: without one, every file goes to the creator.
  if (!FrameSourceCreatorHook || (FrameSourceFilterHook && !FrameSourceFilterHook(fileName))) {
    if (owns && stream) stream->Free();
    return nullptr;
  }
  return FrameSourceCreatorHook(stream, owns, fileName, option1, option2);
}

}  // namespace kyv
