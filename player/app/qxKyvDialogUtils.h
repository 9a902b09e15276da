// The checks a show must pass before it starts (its own password prompt) and the printing of a
// grabbed slide picture. The show's password is kept in clear text in its project and compared
// here: it keeps casual viewers out and is no protection of the show's content. GUI thread only.
#pragma once

#include <string>

namespace kyv {

class TFormServices;
class TImage;
class TIniFile;
class TKyvShowLocator;

// The locked temporary folder (trailing '\') of printed pictures; empty until the first print.
extern std::u16string PrintFolder;

// True when the show may start.
bool StartupChecks(TFormServices* owner, TKyvShowLocator* show);
// True when the show is refused: the prompt was cancelled or the answer is not exactly the
// show's "opt_pass" (a show without one refuses every answer). False when no password is asked
// or the answer is right. Neither the password nor the answer is logged or shown, and the answer
// is wiped after the comparison.
bool PasswordPrompt(TFormServices* owner, TIniFile* ini);
// Writes the picture as a BMP file under a new GUID name in PrintFolder and hands it to the
// system's print spooler; a picture that cannot be written is not printed. The owner is unused.
void PrintImage(TFormServices* owner, TImage* image);

}  // namespace kyv
