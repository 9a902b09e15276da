// Temporary folders and the colour-profile folder.
//
// Every caller gets a new folder of its own under one temporary root, a sub-folder of the
// user's private temporary folder. Beside each folder lies its lock file (the folder's path with
// ".lock"), held open without sharing while the folder is in use, so that the first folder
// request of a later start can remove what an ended instance left behind and leave alone what a
// running one holds.
//
// The colour-profile folder and the display's colour profile come from the system's colour
// service when there is one; without it both are empty and colour management works in sRGB.
//
// None of this takes a lock: it is used from the GUI thread during start-up and printing. Lock
// files are the only protection between processes.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"

namespace kyv {

class TFileStream;

// The sub-folder of the private temporary folder used as the root; with an empty name that
// folder itself is the root and no lock files are used. Read at the first folder request.
extern std::u16string TempRootName;
// Attempts at a new folder name before a folder request gives up.
constexpr std::int32_t MaxTempFolderAttempts = 8;

// The root folder with a trailing '\'. The first successful call prepares it and sweeps away
// the folders whose lock files are free. Raises Exception "VendorTemp Create Error: " + root
// when the root cannot be had (it cannot be created, is a symbolic link or belongs to another
// user) and "Temp Path not Found" when it is missing afterwards.
std::u16string GetTempRoot();

// A new empty folder under the root, its lock file held, kept in the list of this process's
// folders. Raises GetTempRoot's errors, and Exception "Temp Folder Create Error: " + root after
// MaxTempFolderAttempts names that could not be created.
void CreateLockedTempFolder(std::u16string& path, bool withTrailingDelimiter);

// Closes the lock stream (when given) and deletes the lock file, then the folder with
// everything in it. False when the lock file stays, when the folder cannot be deleted whole (it
// then gets a fresh, unheld lock file for the next start's sweep) or when it does not exist.
bool ReleaseTempFolder(const std::u16string& path, TRef<TFileStream> lockStream);
// The same for a folder of this process's list, which it leaves; false for any other path.
bool ReleaseLockedTempFolder(const std::u16string& path);
// Releases every folder of the list and empties it (the process's end).
void ReleaseTempFolders();

// The colour directory with a trailing '\', or empty; asked once per process.
std::u16string GetColorFolder();
// True when name is a regular file; else, when the colour folder holds a file of that name,
// name becomes its path and true; else false.
bool ResolveProfilePath(std::u16string& name);
// The display's colour profile (profileId 0) or the standard colour space profileId names, as
// a file name; empty when there is none.
void GetDisplayICMProfile(std::u16string& fileName, std::uint32_t profileId);

// Unit start-up: installs GetDisplayICMProfile as the image library's display-profile provider.
void qxTempManagerInitialization();

}  // namespace kyv
