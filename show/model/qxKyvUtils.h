// Read-only queries over the show's object blocks that the slide, video and clip code need
// before (or without) building objects: a slide's object container, the video clip a video
// object refers to, the slide a clip starts on, and a slide's main picture. Key-frame blocks
// ("KeyPoint") are never searched.
//
// The walks are iterative, so a show with deeply nested blocks costs time, never stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyv {

class TIniFile;
class TIniList;
class TIniObject;

// The first child object of type "Root" (any object name); when there is none, an object
// "Container" of type "Root" is appended to the slide block and returned. Nil for a nil block.
TIniObject* FindRootContainer(TIniList* slideBlock);

// The first child object of type "Root"; nil when there is none or for a nil block. Adds
// nothing, so that readers of a document other threads read too can use it.
TIniObject* FindRootObject(const TIniList* slideBlock);

// The first direct child object of type "VideoClip" whose "ClipGUID" equals clipGUID without
// regard to case; nil when none.
TIniObject* FindVideoClip(const TIniList* block, std::u16string_view clipGUID);

// Whether a "Video" block below block (depth first, not in key frames) refers to clipGUID;
// with an empty clipGUID any "Video" block answers.
bool ContainsVideoClip(const TIniList* block, std::u16string_view clipGUID);

// The start of the clip's first slide: -1 when the project has no "Main" or "Times" section or
// no slide among the first "opt_slidescount" holds the clip; 0 for the first slide; else
// "opt_synchpos" + the slide's 0-based index from "Times".
double GetSlideSyncTime(const TIniFile* project, std::u16string_view clipGUID);

// Names of frame extractors: "<index>:<base>", and the base back from such a key (the text after
// the first ":", the whole key when it has none).
std::u16string MakeExtractorKey(std::u16string_view base, std::int32_t index);
std::u16string ExtractorKeyTail(std::u16string_view key);

// The file name of the slide's main picture: among the "Image" and "Video" blocks that have an
// "ImageIndex", the one with the smallest index (the last one walked on a tie). A video's name
// is its clip's "FileName" when clipsRoot holds the clip, else its own. Empty when none.
std::u16string GetMainImageName(const TIniList* slideBlock, const TIniList* clipsRoot);

}  // namespace kyv
