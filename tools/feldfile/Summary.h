// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>
#include <string>

// What `feldfile check` prints about a file.

namespace FeldFile {

/// Reads an image project (.fip) or compensation table file (.lut) and writes a summary of it
/// to `out`. The kind is taken from the file's extension, or from its first bytes when the
/// extension is neither kind's. Raises Feld::Error with the reader's text for a file that cannot be
/// read or is malformed, and for one that is neither kind of file.
void Summarise(const std::string& path, std::ostream& out);

} // namespace FeldFile
