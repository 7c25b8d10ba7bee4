// A shared library made of static libraries linked whole still needs one
// source of its own; this is it, and it adds nothing.
