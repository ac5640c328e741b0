// CPI-C conversations between installations of one host: the verbs of the
// X/Open CPI-C interface that the transmission programs call, with its
// return codes, over loopback TCP (frames in cpic_wire.h).
//
// Configuration, in the installation's platform.ini (sysinfo.h):
//   [cpic]       lu = <this installation's LU name>
//   [cpic.lu]    <LU name> = <IPv4 address>:<port>   where each LU's attach
//                stand-in listens; an allocation leaves from the address of
//                its own LU, and the attach side checks it
//   [cpic.side]  <symbolic destination> = <partner LU> <mode> <TP name>
//   [cpic.tp]    <TP name> = <program> <arguments...>   what the attach
//                stand-in starts for an incoming conversation
//
// A conversation is basic and half-duplex. The allocating side starts in
// send state, the accepting side in receive state. Send_Data keeps its
// record until the next verb, which sends it with what that verb adds: a
// Receive the send status (the partner may send), a Deallocate of type
// flush the normal end, Flush nothing. A partner that ends without
// deallocating reads as CM_DEALLOCATED_ABEND_SVC; a verb whose socket call
// fails otherwise answers CM_PRODUCT_SPECIFIC_ERROR with errno set.
// Verbs in the wrong state answer CM_PROGRAM_STATE_CHECK; an unknown
// conversation id CM_PROGRAM_PARAMETER_CHECK.
//
// The accepting program is started with the conversation's socket as a
// descriptor named by KVX_CPIC_ATTACH (see attach.h); cmaccp takes it.
#pragma once
#include <cstdint>

using CM_INT32 = int32_t;

enum : CM_INT32 {
  CM_OK = 0,
  CM_ALLOCATE_FAILURE_NO_RETRY = 1,
  CM_ALLOCATE_FAILURE_RETRY = 2,
  CM_SECURITY_NOT_VALID = 6,
  CM_SYNC_LVL_NOT_SUPPORTED_LU = 7,
  CM_TPN_NOT_RECOGNIZED = 9,
  CM_TP_NOT_AVAILABLE_NO_RETRY = 10,
  CM_DEALLOCATED_ABEND = 17,
  CM_DEALLOCATED_NORMAL = 18,
  CM_PARAMETER_ERROR = 19,
  CM_PRODUCT_SPECIFIC_ERROR = 20,
  CM_PROGRAM_ERROR_NO_TRUNC = 21,
  CM_PROGRAM_ERROR_PURGING = 22,
  CM_PROGRAM_PARAMETER_CHECK = 24,
  CM_PROGRAM_STATE_CHECK = 25,
  CM_RESOURCE_FAILURE_NO_RETRY = 26,
  CM_DEALLOCATED_ABEND_SVC = 30,
  CM_OPERATION_INCOMPLETE = 35,
  WCPICVERNOTSUPPORTED = 61444,
};

// Data received, status received, request-to-send received.
enum : CM_INT32 { CM_NO_DATA_RECEIVED = 0, CM_DATA_RECEIVED = 1, CM_COMPLETE_DATA_RECEIVED = 2,
                  CM_INCOMPLETE_DATA_RECEIVED = 3 };
enum : CM_INT32 { CM_NO_STATUS_RECEIVED = 0, CM_SEND_RECEIVED = 1 };
enum : CM_INT32 { CM_REQ_TO_SEND_NOT_RECEIVED = 0, CM_REQ_TO_SEND_RECEIVED = 1 };
// Conversation and security types, deallocate types.
enum : CM_INT32 { CM_BASIC_CONVERSATION = 0, XC_SECURITY_NONE = 0 };
enum : CM_INT32 { CM_DEALLOCATE_SYNC_LEVEL = 0, CM_DEALLOCATE_FLUSH = 1, CM_DEALLOCATE_ABEND = 3 };

inline constexpr CM_INT32 kCpicMaxBuffer = 32767;
inline constexpr uint16_t kCpicVersion = 0x0101;

// WinCPIC start and end: 0, or WCPICVERNOTSUPPORTED for another version.
int WinCPICStartup(uint16_t version, void* data);
bool WinCPICCleanup();

void cminit(unsigned char* conv_id, const unsigned char* sym_dest, CM_INT32* rc);
void cmsct(const unsigned char* conv_id, const CM_INT32* conv_type, CM_INT32* rc);
void xcscst(const unsigned char* conv_id, const CM_INT32* security_type, CM_INT32* rc);
void cmallc(const unsigned char* conv_id, CM_INT32* rc);
void cmflus(const unsigned char* conv_id, CM_INT32* rc);
void cmsltp(const unsigned char* tp_name, const CM_INT32* length, CM_INT32* rc);
void cmaccp(unsigned char* conv_id, CM_INT32* rc);
void cmwait(const unsigned char* conv_id, CM_INT32* conv_rc, CM_INT32* rc);
void cmepln(const unsigned char* conv_id, unsigned char* lu_name, CM_INT32* length, CM_INT32* rc);
void cmemn(const unsigned char* conv_id, unsigned char* mode_name, CM_INT32* length, CM_INT32* rc);
void cmsdt(const unsigned char* conv_id, const CM_INT32* deallocate_type, CM_INT32* rc);
void cmdeal(const unsigned char* conv_id, CM_INT32* rc);
void cmsend(const unsigned char* conv_id, const unsigned char* buffer, const CM_INT32* send_length,
            CM_INT32* rts_received, CM_INT32* rc);
void cmrcv(const unsigned char* conv_id, unsigned char* buffer, const CM_INT32* requested_length,
           CM_INT32* data_received, CM_INT32* received_length, CM_INT32* status_received, CM_INT32* rts_received,
           CM_INT32* rc);
void cmserr(const unsigned char* conv_id, CM_INT32* rts_received, CM_INT32* rc);
