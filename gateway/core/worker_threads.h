// The three background threads of the gateway: fetch (synchronises one local folder at a
// time), submit (sends what waits in the outbound folder) and show-results (runs the full
// opening of messages the client marked seen or unseen), with their queues.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace gw {

// Starters: 0, or 0xE0640002 (pushed) when the thread cannot be started; the thread object
// is left not joinable then.
uint32_t DRQ_StartFetch(std::thread &handle);
uint32_t DRQ_StartSubmit(std::thread &handle);
uint32_t DRQ_StartShowRes(std::thread &handle);

// Queues a local folder for synchronisation unless an equal path (case-insensitive) waits.
void AddToSynclist(const std::string &folder);
// Number of folders waiting (the one being synchronised included).
size_t SynclistSize();

// Raised by the local SMTP server after it queued a message; wakes the submit thread.
void RequestSubmit();
// 1 when a submit was requested since the last call, else 0; clears the request.
int TakeSubmitRequest();

// One pass of the show-results consumer: processes the front item of the show-results queue
// if there is one and returns true, or returns false when the queue is empty. The queue's
// owner (the IMAP server) registers it; without one the thread only waits.
using ShowResPass = std::function<bool()>;
void SetShowResPass(ShowResPass pass);

// Writes stack 1 to the event log and the stack-2 text to the debug log.
void FlushErrorStacks();

}  // namespace gw
