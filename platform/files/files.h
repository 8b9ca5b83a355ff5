#pragma once
// Files: the user's private temporary directory and line-wise reading of text files.
// Paths are Windows-1251 bytes.
#include <cstddef>
#include <string>

// The program's own temporary directory, ending with '/': "muzyka" in $XDG_RUNTIME_DIR where
// that is set, else "muzyka-UID" in the system's temporary directory; made with mode 0700 when
// missing. Empty, with a message on standard error, when it is not a private one owned by the
// user. The folder it is made in keeps its mode.
std::string TemporaryDirectory();

// A text file open for reading, line by line. A line ends at a line feed, a carriage return, a
// carriage return and line feed taken together, a zero byte or the end of the file; the ending
// is not part of the line, and lines have no length limit.
struct TextFile;
TextFile* OpenTextFileForReading(const std::string& path); // null when it cannot be opened or is no regular file
// True once nothing follows: after the last line ending, and for an empty file.
bool TextFileAtEnd(TextFile* file);
std::string ReadTextLine(TextFile* file);
// True once a read has failed (an I/O error): what was read so far is not the whole file.
bool TextFileReadFailed(TextFile* file);
void CloseTextFile(TextFile* file);

// A file written from the start, for one thread. Paths are Windows-1251 bytes, converted to the
// file system's UTF-8.
struct OutputFile;
// Made anew, or emptied when it exists; readable by others. Null when it cannot be.
OutputFile* CreateOutputFile(const std::string& path);
// False when not every byte could be written (the disk is full, say).
bool WriteOutputFile(OutputFile* file, const char* data, std::size_t size);
// Hands everything to the system and closes the file; false when any of it failed.
bool FinishOutputFile(OutputFile* file);
// Closes the file as it stands, keeping what was written.
void CloseOutputFile(OutputFile* file);
// Renames a file over another of that name, in one step.
bool ReplaceFile(const std::string& from, const std::string& to);
// Writes the bytes as the whole file, readable by the user alone (mode 600), in one step: a
// file beside it is written first and renamed over it. Folders on the way are made (700).
bool WritePrivateFile(const std::string& path, const std::string& bytes);
// Removes a file; nothing when there is none.
void RemoveFile(const std::string& path);
// The user's settings file of that name (Windows-1251): under $XDG_CONFIG_HOME, or ~/.config.
std::string UserSettingsFilePath(const std::string& name);
// Likewise under $XDG_STATE_HOME (~/.local/state): what the program keeps of its own.
std::string UserStateFilePath(const std::string& name);
// True when a user other than the owner may read the file.
bool OthersMayReadFile(const std::string& path);

// The length in bytes of a path's name in the file system, and the longest a name may be.
std::size_t FileSystemNameLength(const std::string& name);
// The bytes one Windows-1251 byte of a name takes in the file system (1 to 3).
std::size_t FileSystemByteLength(unsigned char byte);
constexpr std::size_t LongestFileSystemName = 255;
