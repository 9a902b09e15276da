// What a desktop file chooser answers: the first byte picks the chooser (even: the portal's URI
// list, one URI a line; odd: zenity's standard output), the rest is its answer.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/window/WinFileDialog.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const bool portal = (data[0] & 1) == 0;
  const std::string answer = fuzz::BytesOf(data + 1, size - 1);
  fuzz::Read([&] {
    std::vector<std::u16string> paths;
    std::u16string problem;
    if (portal) {
      std::vector<std::string> uris;
      std::string_view rest = answer;
      while (true) {
        const std::size_t newline = rest.find('\n');
        uris.emplace_back(rest.substr(0, newline));
        if (newline == std::string_view::npos) break;
        rest = rest.substr(newline + 1);
      }
      (void)win::FilePathsFromUris(uris, paths, problem);
    } else {
      (void)win::FilePathsFromZenity(answer, paths, problem);
    }
  });
}
