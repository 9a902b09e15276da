// kyvplayer: plays a show.
//
//   kyvplayer [SHOW] [-filename PROJECT] [-slide N | -time MS] [-log | -filelog] [...]
//       Without a show on the command line the player opens its own file. The process ends with
//       0 after a show was opened, 1 when none could be.
#include "media/StartUp.h"
#include "player/StartUp.h"
#include "player/app/KyvPlayerMain.h"

int main() {
  kyv::StartMediaUnits();
  kyv::StartPlayerUnits();
  kyv::PlayerMainBlock();
}
