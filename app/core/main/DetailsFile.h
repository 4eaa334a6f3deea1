// The token details saved from File > Save Details: a header with the date
// and one "label, tabs, value" line per row of the details list, CR LF line
// ends, UTF-8 without a byte-order mark.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <wx/datetime.h>
#include <wx/string.h>

namespace tolmar::details {

// One row of the details list as shown: label (column 0), value (column 1).
using DetailsRow = std::pair<wxString, wxString>;

// Tabs between a label of `characters` characters and its value: three up
// to 8, two from 9 to 15, one from 16 on.
size_t TabRunLength(size_t characters);

// The local date and time as the header shows it ("%a %d %b %Y %T"); the
// names follow the current locale.
wxString DetailsDateText(const wxDateTime& when);

// The whole file: the 56-sign rule, "Quenta Manager Log created at <date>",
// the rule again, an empty line, then the rows.
std::string DetailsFileText(const wxString& date, const std::vector<DetailsRow>& rows);

// Creates or truncates the file (0666 before the umask) and writes the
// bytes; on failure returns the errno of the step that failed, else 0.
int WriteDetailsFile(const std::string& path, const std::string& bytes);

}  // namespace tolmar::details
