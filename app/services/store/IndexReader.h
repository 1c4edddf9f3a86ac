#pragma once
// Reading the index off the event loop: a few workers of their own (the shared pool reads note
// files, and a read the screen waits for must not queue behind thousands of them), each opening a
// connection of its own for the read. With the write-ahead log such a reader never blocks the
// loop's connection, nor is blocked by it; it sees what that connection has committed.

#include <QThreadPool>

#include <memory>
#include <string>

namespace SQLite {
class Database;
}

namespace IndexReader {
QThreadPool& pool();
// A connection for reading only, to be used on the calling thread alone.
std::unique_ptr<SQLite::Database> open(const std::string& path);
} // namespace IndexReader
