#pragma once

namespace platform::input {

// libXau keeps the name of the X authority file, where XAUTHORITY does not
// give it, in one buffer for the whole process and writes it anew at every
// connection, so two threads that connect at once (the window reader's and
// the keyboard's, say) race on it. Called first thing in main, before any
// thread: names the file in XAUTHORITY just as libXau would find it (the
// home's .Xauthority), so that no later connection touches that buffer.
// Programs started later find the same file they would have found. Nothing
// changes where XAUTHORITY is set or there is no home.
void nameX11AuthorityFile();

} // namespace platform::input
