// Where a search's templates come from: a probe template file, and a gallery
// that is either a folder of template files or a gallery file.
#pragma once

#include "gallery.h"

#include <string>
#include <vector>

namespace trovemark_tools {

// Reads and prepares one template file. Returns an error text.
std::string LoadProbe(const std::string &path, TrovemarkPrepared &probe);

// Reads every file of folder (not its subfolders) as a template, in the order
// of their names, and prepares it; each id is the file's name without its
// extension. Returns an error text naming the file at fault.
std::string PrepareFolder(const std::string &folder, std::vector<TrovemarkPrepared> &records,
                          std::vector<std::string> &ids);

// A folder is prepared, anything else is taken for a gallery file. Returns an
// error text that starts with the file or folder at fault.
std::string OpenGallery(const std::string &path, unsigned threads, Gallery &gallery);

} // namespace trovemark_tools
