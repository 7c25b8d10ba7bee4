# Installs the application's desktop entry, written for the prefix being
# installed into: it starts the installed program by its full path, quoted as
# the autostart entry the program writes for itself quotes it, so that the two
# name the same program.
#
# Run by the installation with VELMORA_DESKTOP_TEMPLATE, VELMORA_DESKTOP_WORK
# (a folder of the build tree), VELMORA_APPLICATION_ID, VELMORA_INSTALL_BINDIR
# and VELMORA_INSTALL_DATADIR set.

cmake_policy(VERSION 3.25)

set(program "${CMAKE_INSTALL_PREFIX}/${VELMORA_INSTALL_BINDIR}/Velmora")
# Inside double quotes '"', '`', '$' and '\' are escaped with a backslash,
# and the value is itself an escaped string, which doubles every backslash
# once more; '%' starts a field code and is doubled.
string(REPLACE "\\" "\\\\\\\\" quoted "${program}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(VELMORA_DESKTOP_EXEC "\"${quoted}\"")

# One folder per destination: installations into other folders may run at
# the same time.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(entry "${VELMORA_DESKTOP_WORK}/${destination}/${VELMORA_APPLICATION_ID}.desktop")
configure_file("${VELMORA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELMORA_INSTALL_DATADIR}/applications" TYPE FILE FILES "${entry}")
