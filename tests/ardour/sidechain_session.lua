-- Keys the plug-in through Ardour's own side-chain: a bus plays a quiet tone into the plug-in, a second
-- bus plays a gated loud tone into the side-chain input that Ardour adds to the plug-in, and a meter
-- after the plug-in measures what comes out while the transport rolls from 0 (no export: Ardour's
-- export teardown corrupts its heap now and then, see the README). Nothing is mapped by hand: Ardour
-- has to find the plug-in's side-chain pins.
-- Settings come from the environment (ardour7-lua passes no arguments to a script):
--   DRALVENOR_SESSION_DIR, DRALVENOR_PLUGIN_NAME, DRALVENOR_PLUGIN_TYPE (VST3 or LV2), DRALVENOR_BLOCK as
--   for render_session.lua, DRALVENOR_FRAMES (how long the transport rolls);
--   DRALVENOR_CONTROLS ("identifier=value;..." in the values of Ardour's controls: normalised for VST3,
--   the parameter's own units for LV2), DRALVENOR_MAIN ("amplitude,frequency"), DRALVENOR_KEY
--   ("amplitude,frequency,gate period") and DRALVENOR_CONNECT_KEY (1: the key bus feeds the side-chain).
-- It prints "side-chain ports N", "side-chain pin P buffer B" for every side-chain pin of the plug-in,
-- and "level S C X": the mean square X of channel C over the second half of second S.
local function setting (name)
	local value = os.getenv (name)
	assert (value, name .. " is not set")
	return value
end

local function numbers (text)
	local values = {}
	for number in string.gmatch (text, "[^,]+") do values[#values + 1] = tonumber (number) end
	return values
end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (AudioEngine:set_buffer_size (tonumber (setting ("DRALVENOR_BLOCK"))) == 0, "block size not taken")
local session = create_session (setting ("DRALVENOR_SESSION_DIR"), "sidechain", 48000)
assert (session, "session not created")

local function new_bus (name)
	local buses = session:new_audio_route (2, 2, nil, 1, name, ARDOUR.PresentationInfo.Flag.AudioBus,
		ARDOUR.PresentationInfo.max_order)
	assert (buses:size () == 1, "bus " .. name .. " not created")
	return buses:front ()
end

-- A tone generator first on the bus, set to amplitude, frequency and gate.
local function add_tone (bus, values)
	local tone = ARDOUR.LuaAPI.new_luaproc (session, "Dralvenor Test Tone")
	assert (not tone:isnil (), "tone generator not found")
	assert (bus:add_processor_by_index (tone, 0, nil, true) == 0, "tone generator not inserted")
	for index, value in ipairs (values) do
		assert (ARDOUR.LuaAPI.set_processor_param (tone, index - 1, value), "tone setting " .. index .. " not taken")
	end
end

local main_bus = new_bus ("Main")
add_tone (main_bus, numbers (setting ("DRALVENOR_MAIN")))
local key_bus = new_bus ("Key")
add_tone (key_bus, numbers (setting ("DRALVENOR_KEY")))
key_bus:output ():disconnect_all (nil)

local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local plugin_type = types[setting ("DRALVENOR_PLUGIN_TYPE")]
local plugin = ARDOUR.LuaAPI.new_plugin (session, setting ("DRALVENOR_PLUGIN_NAME"), plugin_type, "")
assert (not plugin:isnil (), "plug-in not found")
assert (main_bus:add_processor_by_index (plugin, 1, nil, true) == 0, "plug-in not inserted")
local meter = ARDOUR.LuaAPI.new_luaproc (session, "Dralvenor Test Meter")
assert (not meter:isnil (), "meter not found")
assert (main_bus:add_processor_by_index (meter, 2, nil, true) == 0, "meter not inserted")
assert (main_bus:add_sidechain (plugin), "no side-chain added")
local insert = plugin:to_insert ()
local sidechain = insert:sidechain_input ()
print ("side-chain ports " .. sidechain:n_ports ():n_audio ())

-- Where Ardour routes the side-chain pins: buffers after the bus's own two channels.
local audio = ARDOUR.DataType ("audio")
local pins = insert:natural_input_streams ():n_audio ()
for pin = 0, pins - 1 do
	if insert:plugin (0):describe_io_port (audio, true, pin).is_sidechain then
		print ("side-chain pin " .. pin .. " buffer " .. insert:input_map (0):get (audio, pin))
	end
end

if setting ("DRALVENOR_CONNECT_KEY") == "1" then
	for channel = 0, math.min (1, sidechain:n_ports ():n_audio () - 1) do
		local from = key_bus:output ():audio (channel):name ()
		local to = sidechain:audio (channel):name ()
		assert (AudioEngine:connect (from, to) == 0, "cannot connect " .. from .. " to " .. to)
	end
end

-- Ardour's controls for the plug-in's parameters by identifier: a VST3 control has the parameter's
-- name, an LV2 property control "property-" and the property's URI, which ends in the identifier.
local controls = {}
local automatable = insert:to_automatable ()
for parameter in automatable:all_automatable_params ():iter () do
	local control = automatable:automation_control (parameter, false)
	if not control:isnil () then
		local name = control:name ()
		controls[name:match (":([^:]+)$") or name] = control
	end
end
for identifier, value in string.gmatch (setting ("DRALVENOR_CONTROLS"), "([^=;]+)=([^;]+)") do
	local control = controls[identifier]
	assert (control, "no control for " .. identifier)
	control:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
end
ARDOUR.LuaAPI.usleep (1000000)

-- Polls the session, bounded so that a transport that never moves fails instead of hanging.
local function wait_until (reached, what)
	for _ = 1, 400 do
		if reached () then return end
		ARDOUR.LuaAPI.usleep (50000)
	end
	error ("timed out waiting for " .. what)
end

local frames = tonumber (setting ("DRALVENOR_FRAMES"))
session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
wait_until (function () return session:transport_sample () == 0 end, "the locate to 0")
session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
wait_until (function () return session:transport_sample () >= frames end, "the transport to roll")
session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_until (function () return not session:transport_rolling () end, "the transport to stop")
local levels = meter:to_insert ():plugin (0):to_luaproc ():shmem ():to_float (0):array ()
for second = 0, frames // 48000 - 1 do
	for channel = 0, 1 do
		print (string.format ("level %d %d %.9g", second, channel, levels[2 * second + channel + 1]))
	end
end

-- Nothing of the session may stay referenced when it closes: a plug-in insert that outlives its bus
-- keeps its side-chain input, whose changes then reach the destroyed bus (a use after free in Ardour).
levels, meter, controls, automatable, sidechain, insert = nil, nil, nil, nil, nil, nil
plugin, main_bus, key_bus = nil, nil, nil
collectgarbage ()
close_session ()
