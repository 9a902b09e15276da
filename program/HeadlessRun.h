// The demo run of the player program: with KYV_DEMO_FRAMES set the program draws that many
// frames of the show and ends with 0 (earlier when the show ends), writes the frames at chosen
// play positions as PNG files and prints a summary line: frames drawn, slides, how far the show
// got and the music the sound device played. Off without the variable; the command line is not
// read.
//
//   KYV_DEMO_FRAMES=N        the frames to draw
//   KYV_DEMO_SHOTS=MS,...    play positions whose frames are written (default 1000,4500,9000);
//                            the show goes back to each, paused, once it has passed it, so that
//                            the frame is the one at that position however slow the passes are
//   KYV_DEMO_OUT=FOLDER      where frame_<MS>.png go (default: the current folder)
//   KYV_DEMO_UNTIL=MS        end the run once the show has played that far and every shot up to
//                            there is written (default: play on to the frame limit or the end)
//   KYV_DEMO_LOG=1           the program's log goes to the debugger output (stderr), as with
//                            "-log", for a start that takes no arguments
//   KYV_DEMO_FRAMETIMES=FILE one line a frame, written to FILE when the run ends: its start on
//                            the steady clock in ms and the show position last reported (for
//                            measuring frame pacing)
#pragma once

namespace kyvdemo {

// Call after the player's unit start-ups, before its main block: wraps the main form's creator.
void InstallHeadlessRun();

}  // namespace kyvdemo
