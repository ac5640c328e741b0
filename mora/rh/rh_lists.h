// The request-block functions that list and change what the server keeps
// about targets, users, requests and change files: the entry lists ('LS')
// with their filter family (list_filters.cpp), the members of a dynamic
// group ('LD'), the request handler's queues ('LH') and the purge of a
// request ('PS'), the authorization update ('UA'), global names, catalog
// commit and product records ('GG', 'UC', 'AM') and prerequisite lists
// ('GP').
//
// Their blocks are laid out in mora/rb/rb_lists.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/rb/rb_lists.h"

// ---- the handlers --------------------------------------------------------------------
uint16_t rb_list_entries(CO_CTX ctx, void* block);
uint16_t list_both(CO_CTX ctx, void* block);
uint16_t list_allgroup(CO_CTX ctx, void* block);
uint16_t list_alltrggrp(CO_CTX ctx, void* block);
uint16_t rb_list_dynentries(CO_CTX ctx, void* block);
uint16_t rb_list_rh_queue(CO_CTX ctx, void* block);
uint16_t rb_purge_req(CO_CTX ctx, void* block);
uint16_t rb_list_request(CO_CTX ctx, void* block);
uint16_t rb_update_auth(CO_CTX ctx, void* block);
uint16_t rb_gen_global(CO_CTX ctx, void* block);
uint16_t rb_commit_cat(CO_CTX ctx, void* block);
uint16_t rb_add_mentry(CO_CTX ctx, void* block);
uint16_t rb_get_prereq(CO_CTX ctx, void* block);

// The two request matchers that the queue listing shares with the entry
// lists. rb_match_req_id: 1 when the record's request id (88 bytes) passes
// the filter's (origin, user, sequence, recursion; recursion 0 asks for the
// last one). rb_match_req_type: 1 when a record of `type` and `flags` passes
// the request-type filter.
uint16_t rb_match_req_id(CO_CTX ctx, const void* record_key, const void* filter_key);
uint16_t rb_match_req_type(CO_CTX ctx, uint16_t filter, uint16_t type, uint32_t flags);
