// The X side of the clipboard, in a unit of its own (the X11 headers' macros clash with the
// layer's names): the watch on the CLIPBOARD selection's owner and the reading of another
// program's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace win::clipboard_x11 {

// Starts watching the CLIPBOARD owner once; onChange runs on the watcher thread for every owner
// change that was not our own put.
bool StartWatch(void (*onChange)());
// An owner change of ours is coming (text is about to be put through SDL); CancelOwnPut when
// the put failed after all.
void NoteOwnPut();
void CancelOwnPut();

enum class TextRead : std::uint8_t {
  Text,     // the owner's whole text
  NoText,   // no owner, or no text from it
  TooLong,  // more than the limit: the transfer was taken to its end and the text dropped
  Failed,   // the owner did not answer in time
  Ours,     // our own window owns it (or nothing is watched): SDL answers from what it holds
};
// Reads the CLIPBOARD's text (UTF-8) from another program, however many parts it sends it in,
// the whole of it when it has at most limit bytes.
TextRead ReadForeignText(std::size_t limit, std::string& text);

}  // namespace win::clipboard_x11
