// The X side of the clipboard, in a unit of its own (the X11 headers' macros clash with the
// layer's names): our own text as the owner of the CLIPBOARD selection, the watch on its owner,
// and the reading of another program's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace win::clipboard_x11 {

// Opens, once, the connection of our own that owns the selection for our texts and watches its
// owner; onChange runs on that connection's thread for every owner change that was not ours.
bool StartWatch(void (*onChange)());

enum class TextPut : std::uint8_t {
  Put,        // our window owns the selection with the text
  TooLong,    // more than the limit: nothing changed
  Failed,     // the server did not make our window the owner
  Unwatched,  // no connection of our own: SDL holds the clipboard
};
// Makes our window the owner of the CLIPBOARD selection with the text (UTF-8). Every program
// that asks gets it from the connection's thread, as UTF8_STRING, or STRING and TEXT in Latin-1
// ('?' for what Latin-1 lacks), in parts when one request of the server cannot carry it.
TextPut PutText(const std::string& text, std::size_t limit);

enum class TextRead : std::uint8_t {
  Text,       // the owner's whole text
  NoText,     // no owner, or no text from it
  TooLong,    // more than the limit: the transfer was taken to its end and the text dropped
  Failed,     // the owner did not answer in time
  Unwatched,  // no connection of our own: SDL answers from what it holds
};
// Reads the CLIPBOARD's text (UTF-8): ours as it was put, another program's however many parts it
// sends it in, as UTF8_STRING where offered, else as STRING or TEXT in Latin-1; the whole of it
// when it has at most limit bytes.
TextRead ReadText(std::size_t limit, std::string& text);

enum class TextOffer : std::uint8_t { Text, NoText, Unwatched };
// Whether the CLIPBOARD's owner offers text, as its list of targets tells (one short exchange;
// the text itself is not asked for). Our own empty text is none.
TextOffer TextOffered();

// The Latin-1 copies of our texts alive now, made for the programs that ask for STRING or TEXT
// (what tests read of the owner's memory).
std::size_t Latin1CopiesAlive();

}  // namespace win::clipboard_x11
