ardour {
	["type"] = "dsp",
	name = "Dralvenor Test Tone",
	category = "Utility",
	license = "MIT",
	author = "Dralvenor",
	description = [[A sine on both outputs while the transport rolls, at the transport position, so every processor fed by it sees the same samples in every run: Amplitude (linear), Frequency (Hz), and Gate, a period in samples whose first half sounds and second half is silent (0: always on).]]
}

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Amplitude", min = 0, max = 1, default = 0 },
		{ ["type"] = "input", name = "Frequency", min = 20, max = 20000, default = 1000 },
		{ ["type"] = "input", name = "Gate", min = 0, max = 4800000, default = 0, integer = true },
	}
end

local rate = 48000

function dsp_init (sample_rate)
	rate = sample_rate
end

function dsp_run (ins, outs, n_samples)
	local control = CtrlPorts:array ()
	local amplitude, frequency, gate = control[1], control[2], math.floor (control[3])
	local position = Session:transport_rolling () and Session:transport_sample () or -1
	for channel = 1, 2 do
		local out = outs[channel]:array ()
		for i = 1, n_samples do
			local frame = position + i - 1
			local sounding = position >= 0 and (gate == 0 or frame % gate < gate // 2)
			out[i] = sounding and amplitude * math.sin (2 * math.pi * frequency * frame / rate) or 0
		end
	end
end
