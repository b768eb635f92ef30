#pragma once

// Conversions between the runtime's values and the wire messages, shared by the client
// connection and the server. Every variant kind crosses unchanged (a 16-bit integer stays 16-bit,
// a date stays a date, an array keeps its low bound), so by-reference arguments come back as the
// server left them.

#include "framework/data/Field.h"
#include "framework/data/Params.h"
#include "framework/data/RowStore.h"
#include "platform/Variant.h"

#include "proto/appserver.pb.h"

namespace nm {

void ToWire(const Variant &value, rpc::Variant &out);
rpc::Variant ToWire(const Variant &value);
// ERemoteError «Mensaje mal formado: ...» for a value that names no kind or an array nested
// deeper than the runtime allows.
Variant FromWire(const rpc::Variant &value);

void ToWire(const TParams &params, google::protobuf::RepeatedPtrField<rpc::Param> &out);
TParams FromWire(const google::protobuf::RepeatedPtrField<rpc::Param> &params);

void ToWire(const TFieldDefs &defs, google::protobuf::RepeatedPtrField<rpc::FieldDef> &out);
TFieldDefs FromWire(const google::protobuf::RepeatedPtrField<rpc::FieldDef> &defs);

// The rows of a record packet, by column (its fields are not touched).
void ToWire(const TRowStore &rows, rpc::RecordPacket &out);
// The rows of a packet as columns of the field definitions' types. ERemoteError
// «Mensaje mal formado: ...» when the columns do not match the fields or the row count.
TRowStore FromWire(const rpc::RecordPacket &packet, const TFieldDefs &defs);

} // namespace nm
