// Whole-file helpers of the gateway: message files of the mailbox store and the outbound
// queue are read and written through them.
#pragma once
#include <cstdint>

// Reads the whole file into buffer. *length in: the buffer's size; out: the file's size.
// 0xE0660006 (no entry) when the file is larger than the buffer: call once with *length 0
// to learn the size. 0 after the whole file was read (no terminator is added). An empty or
// unreadable file gives 0xE0640002 with its entries on stack 1.
uint32_t KXCOM_ReadFileEx(const char *path, uint32_t *length, void *buffer);

// Replaces the file by the length bytes, atomically: a failure leaves the old file whole.
// 0xE0640001 (no entry) when data is null or length is 0; a new file is private (0600).
uint32_t KXCOM_WriteFile(const char *path, const void *data, uint32_t length);
