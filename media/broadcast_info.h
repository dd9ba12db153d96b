#pragma once
// A WAV's broadcast chunk ('bext': description, originator, time reference, coding
// history) read and written through libsndfile with a coding history of any length
// libsndfile keeps, not only the 256 bytes of its fixed-size record.

#include <sndfile.h>

#include <string>

// The file's broadcast record, byte for byte: libsndfile's SF_BROADCAST_INFO up to its
// coding history, then as many bytes of history as the file holds. Empty when it has
// none.
std::string ReadBroadcastInfo(SNDFILE* file);

// Gives a file opened for writing the record ReadBroadcastInfo read; libsndfile adds a
// line of its own to the coding history. False, with libsndfile's reason in `error`,
// when it refuses (a format without broadcast chunks, say).
bool WriteBroadcastInfo(SNDFILE* file, const std::string& record, std::string& error);
