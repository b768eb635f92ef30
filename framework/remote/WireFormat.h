#pragma once

// Conversions between the runtime's values and the wire messages, shared by the client
// connection and the server. Every variant kind crosses unchanged (a 16-bit integer stays 16-bit,
// a date stays a date, an array keeps its low bound), so by-reference arguments come back as the
// server left them.

#include "framework/data/Field.h"
#include "framework/data/Params.h"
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

} // namespace nm
