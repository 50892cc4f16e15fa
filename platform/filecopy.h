#pragma once

namespace platform {

// Where a copy of a file's bytes failed.
struct FileCopyError
{
    int error = 0;          // errno; 0: copied
    bool reading = false;   // the source could not be read (else the target not written)
};

// Copies the bytes of the open file `from`, from its current offset to its
// end, to the open file `to`: as a clone of its blocks where the file system
// shares them (FICLONE), else by the kernel's own copy (copy_file_range),
// else by reads and writes of a large block.
FileCopyError copyFileData(int from, int to);

} // namespace platform
