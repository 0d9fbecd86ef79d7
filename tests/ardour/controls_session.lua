-- Reports what Ardour shows of the plug-in's parameters: their controls' kinds and ranges, and their
-- values once the plug-in is added, once settings are made through Ardour's controls, and once the
-- session is saved, closed and loaded again; the loaded session is saved once more, so that its
-- plug-in state is what the plug-in holds after the load. Settings come from the environment
-- (ardour7-lua passes no arguments to a script):
--   DRALVENOR_SESSION_DIR, DRALVENOR_PLUGIN_NAME, DRALVENOR_PLUGIN_TYPE (VST3 or LV2), DRALVENOR_BLOCK;
--   DRALVENOR_CONTROLS ("identifier=value;..." in the controls' values: normalised for VST3, the
--   parameter's own units for LV2);
--   DRALVENOR_REPORT, the file that receives these lines:
--     phase <added|changed|reloaded>, before the phase's first step;
--     control <identifier> toggled <0|1> enumeration <0|1> integer <0|1> lower <x> upper <x> normal <x>
--       points <label|label|...> (of a VST3 parameter or an LV2 port: Ardour 7 reads none of an LV2
--       property's);
--     current <identifier> <value>, a control's value at the end of each phase.
local function setting (name)
	local value = os.getenv (name)
	assert (value, name .. " is not set")
	return value
end

local log = assert (io.open (setting ("DRALVENOR_REPORT"), "w"))
local function report (line)
	log:write (line .. "\n")
	log:flush ()
end

local folder = setting ("DRALVENOR_SESSION_DIR")
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (AudioEngine:set_buffer_size (tonumber (setting ("DRALVENOR_BLOCK"))) == 0, "block size not taken")
local session = create_session (folder, "controls", 48000)
assert (session, "session not created")
local tracks = session:new_audio_track (2, 2, nil, 1, "Controls", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, false)
assert (tracks:size () == 1, "track not created")

-- The plug-in's controls by identifier: a VST3 control has the parameter's name, an LV2 property
-- control "property-" and the property's URI, which ends in the identifier.
local function controls_of (plugin)
	local found = {}
	local automatable = plugin:to_insert ():to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () and control:name () ~= "hidden" then
			local name = control:name ()
			found[name:match (":([^:]+)$") or name] = { control = control, parameter = parameter }
		end
	end
	return found
end

local function flag (value) return value and "1" or "0" end

local function describe (plugin, controls)
	local instance = plugin:to_insert ():plugin (0)
	for identifier, entry in pairs (controls) do
		local desc = entry.control:desc ()
		local labels = {}
		if entry.parameter:type () == ARDOUR.AutomationType.PluginAutomation then
			local _, copy = instance:get_parameter_descriptor (entry.parameter:id (), ARDOUR.ParameterDescriptor ())
			local points = {}
			for label, value in pairs (ARDOUR.LuaAPI.desc_scale_points (copy[2])) do
				points[#points + 1] = { label = label, value = value }
			end
			table.sort (points, function (a, b) return a.value < b.value end)
			for _, point in ipairs (points) do labels[#labels + 1] = point.label end
		end
		report (string.format ("control %s toggled %s enumeration %s integer %s lower %.9g upper %.9g normal %.9g points %s",
			identifier, flag (desc.toggled), flag (desc.enumeration), flag (desc.integer_step), desc.lower, desc.upper,
			desc.normal, table.concat (labels, "|")))
	end
end

local function report_values (controls)
	for identifier, entry in pairs (controls) do
		report (string.format ("current %s %.9g", identifier, entry.control:get_value ()))
	end
end

-- The plug-in runs on the engine's own thread: a second lets it announce its values and apply changes.
local function let_it_run () ARDOUR.LuaAPI.usleep (1000000) end

report ("phase added")
local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local plugin_type = types[setting ("DRALVENOR_PLUGIN_TYPE")]
local plugin = ARDOUR.LuaAPI.new_plugin (session, setting ("DRALVENOR_PLUGIN_NAME"), plugin_type, "")
assert (not plugin:isnil (), "plug-in not found")
assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, "plug-in not inserted")
let_it_run ()
local controls = controls_of (plugin)
describe (plugin, controls)
report_values (controls)

report ("phase changed")
for identifier, value in string.gmatch (setting ("DRALVENOR_CONTROLS"), "([^=;]+)=([^;]+)") do
	assert (controls[identifier], "no control for " .. identifier)
	controls[identifier].control:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
end
let_it_run ()
report_values (controls)
session:save_state ("", false, false, false, false, false)
-- Nothing of a session may stay referenced when it closes: the loaded one would wait on it, and a
-- plug-in insert that outlives its track would hear of changes through the destroyed track.
controls, plugin, tracks = nil, nil, nil
collectgarbage ()
close_session ()

report ("phase reloaded")
session = load_session (folder, "controls")
assert (session, "session not loaded")
let_it_run ()
local reloaded = session:route_by_name ("Controls"):nth_plugin (0)
assert (not reloaded:isnil (), "plug-in missing from the loaded session")
report_values (controls_of (reloaded))
session:save_state ("", false, false, false, false, false)
reloaded = nil
collectgarbage ()
close_session ()
log:close ()
