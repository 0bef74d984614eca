#pragma once

// Rows of the listing parsers' tests: a line, the day it is read on, and the entry it gives (or
// that it gives none), checked field by field against the record the parser filled.

#include "session/ftplisting.h"

#include <QByteArray>
#include <QDate>
#include <QString>

namespace larkspan::test
{

/// The day the Unix rows are read on, unless a row names another.
inline const QDate kListingToday(2024, 6, 15);

/// The record's calendar fields as "YYYY-MM-DD hh:mm:ss" ("0000-00-00 00:00:00" when unknown).
QString timeText(const SYSTEMTIME& t);

/// A record filled with values no parser produces, to see that a refused line leaves it alone.
WIN32_FIND_DATAA sentinelEntry();

/// The columns of a listing row table.
void addListingColumns();

/// A line that gives an entry with these fields.
void entryRow(const char* tag,
              const QByteArray& line,
              bool folder,
              const char* time,
              qint64 size,
              const QByteArray& name,
              QDate today = kListingToday);

/// A line that gives a symbolic link's entry with these fields.
void linkRow(const char* tag,
             const QByteArray& line,
             bool folder,
             const char* time,
             qint64 size,
             const QByteArray& name,
             QDate today = kListingToday);

/// A line that gives a file whose size is beyond 64 bits: nFileSize 0, the digits kept.
void hugeRow(const char* tag, const QByteArray& line, const char* time, const QByteArray& digits, const QByteArray& name);

/// A line that gives no entry.
void skipRow(const char* tag, const QByteArray& line, QDate today = kListingToday);

/// Checks the parser's result and every field of the record against the current row.
void checkResult(bool result, const WIN32_FIND_DATAA& entry);

} // namespace larkspan::test
