#pragma once

namespace textnorm {

// OpenFST ends the process on any error unless told otherwise. Every user
// of OpenFST in this program calls this before its first OpenFST call and
// then reads the error property after each step instead.
void makeOpenFstErrorsNonFatal();

} // namespace textnorm
