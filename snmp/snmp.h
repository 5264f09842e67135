// The SNMP access layer: one-shot reads and sets of single variables over the platform
// SNMP library, with every answer rendered as text.
//
// Each call opens its own session to the peer, sends one request, waits for the answer,
// renders the first variable binding and closes the session. Results are written into one
// process-wide text buffer that the next call overwrites; success is judged only by
// OVsnmpErrno (0 after success, non-zero after a failure), never by the returned text.
//
// After a failure the value buffer holds the error text: its first byte is a NUL, so it
// reads as empty, and from the second byte on it reads
//     "ErrMsgSNMP: PEER: MESSAGE\nPLATFORM TEXT\n".
//
// Single-threaded: the buffers and OVsnmpErrno are shared by every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ovsnmp.h"

// Size of the value text buffer, the bound of every rendering.
constexpr size_t snmp_value_buffer_size = 2048;
// Size of the OID text buffer of oid_to_text.
constexpr size_t oid_text_buffer_size = 2816;
// Elements an OID array needs to take any OID the platform returns (count + 128
// sub-identifiers). Walk mode writes up to this many elements into the caller's array.
constexpr size_t snmp_oid_array_size = OVSNMP_MAX_OID_LEN + 1;

// OID arrays: element 0 holds the count n of sub-identifiers, elements 1 to n the
// sub-identifiers. The fixed arrays are sized snmp_oid_array_size so that they can also
// be walked.
extern uint32_t oid_sysname[snmp_oid_array_size];     // 1.3.6.1.2.1.1.5.0
extern uint32_t oid_sysuptime[snmp_oid_array_size];   // 1.3.6.1.2.1.1.3.0
extern uint32_t oid_ifdescr[snmp_oid_array_size];     // 1.3.6.1.2.1.2.2.1.2.<instance>, 0 at start
// 1.3.6.1.4.1.9.9.16.1.1.1.<column>.<row>: element 13 the column (0 at start), element 14
// the row (1 at start); callers rewrite elements 0, 13 and 14 before every use.
extern uint32_t oid_ping_entry[snmp_oid_array_size];

// The value text buffer that every operation returns (or writes its error text into).
extern char snmp_value_buffer[snmp_value_buffer_size];
// Type tag of the value most recently rendered (see snmp_type_name).
extern uint8_t snmp_last_type;
// The set value cell: a caller stores the address of the value here right before
// snmp_set(..., &snmp_set_value, ...).
extern const void* snmp_set_value;
// The OID text buffer of oid_to_text.
extern char oid_text_buffer[oid_text_buffer_size];

// Writes the error text for peer and message (null counts as empty) into the value buffer
// and sets OVsnmpErrno to code, or to 1 when code is 0.
void snmp_set_error(const char* peer, int code, const char* message);

// Reads one variable of peer (dotted IPv4 address or host name).
// prefix_length 0: plain get of oid; returns the value buffer (the rendered value, or the
// error text after a failure). Never null.
// prefix_length p > 0: walk mode. Gets the variable after oid; while it lies below the
// first p sub-identifiers of oid, renders it, copies its OID into oid (oid needs
// snmp_oid_array_size elements) and returns the value buffer. At the end of the subtree,
// and after any failure, sets oid[0] to 0; at the end of the subtree (or of the agent's
// view) the result is null. p must not exceed oid[0].
char* snmp_get(const char* peer, uint32_t* oid, int prefix_length);

// Sets one variable: the value is the one whose address *cell holds (the platform reads it
// through the cell), of SNMP type type_tag (only the low byte is used) and value_length
// (1 for an INTEGER, the byte count for an OCTET STRING). Returns the value buffer with
// the rendered first binding of the response, or with the error text; null when no
// response came (the error text is still in the value buffer).
char* snmp_set(const char* peer, uint32_t* oid, const void* const* cell, int type_tag,
               uint32_t value_length);

// Renders a binding by its type tag into the value buffer and records the tag as the
// last value type. An octet string whose only non-printable byte is its last has that
// byte dropped (the binding's val_len is reduced by one). Exception values set
// OVsnmpErrno to 1. Returns the value buffer.
char* snmp_value_text(OVsnmpVarBind* binding);

// Name of the last value type ("INTEGER", "OCTET_STR", ..., "UNKNOWNMIBTYPE").
const char* snmp_type_name();

// Dotted decimal text of count sub-identifiers in the OID text buffer; "<null>" for a null
// array, "" for none.
char* oid_to_text(const uint32_t* sub_identifiers, uint32_t count);

// Reads sysName.0 of peer and the address of the agent that answered. Returns 1 when no
// request could be made (session or PDU: address_text emptied; binding: both untouched),
// else 0: after an answer without error value_text holds the sysName and address_text the
// agent's address "A.B.C.D"; after an error status both are untouched; without any answer
// value_text is emptied and address_text holds the address the request went to. Both
// texts are cut to their sizes (address_text needs 16 bytes for any address).
int snmp_get_sysname(const char* peer, char* address_text, size_t address_size, char* value_text,
                     size_t value_size);
