// SPDX-License-Identifier: MIT
#pragma once

// Sets the allocator up for the host program: the plugin's rebuild on the
// host's thread frees hundreds of thousands of small blocks per change; with
// glibc's fast bins they wait unmerged until the next large allocation on
// that thread (the window's layout or paint) merges them all at once, tens of
// milliseconds inside the window's work. Without fast bins each block is
// merged as it is freed, inside the rebuild. One file per platform (a no-op
// where the allocator has no such bins).
// Main thread, first thing in main(), before other threads exist.
void setUpHostHeap();
