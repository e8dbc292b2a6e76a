#!/bin/sh
# SPDX-License-Identifier: MIT
# Strips an installed program or shared library as Debian's dh_strip does:
# the symbols not needed to run it, and the compiler's .comment and .note
# sections. scripts/package.sh makes it the packaging tree's CMAKE_STRIP.
exec "${NH_STRIP:-strip}" --remove-section=.comment --remove-section=.note --strip-unneeded "$@"
