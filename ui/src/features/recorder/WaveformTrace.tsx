import { useEffect, useRef } from 'react';

export interface WaveformTraceProps {
  stream: MediaStream;
  className?: string;
  width?: number;
  height?: number;
}

const FFT_SIZE = 1024;

// A live trace of the microphone, drawn in the element's text colour and sharp at any pixel
// density. Nothing is played back.
export function WaveformTrace({ stream, className, width = 60, height = 16 }: WaveformTraceProps) {
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const element = canvas.current;
    if (element === null) return undefined;
    const ratio = window.devicePixelRatio || 1;
    element.width = width * ratio;
    element.height = height * ratio;
    const context = element.getContext('2d');
    if (context === null) return undefined;
    context.scale(ratio, ratio);

    const audio = new AudioContext();
    const source = audio.createMediaStreamSource(stream);
    const analyser = audio.createAnalyser();
    analyser.fftSize = FFT_SIZE;
    source.connect(analyser);
    const samples = new Uint8Array(FFT_SIZE);
    const step = width / FFT_SIZE;
    let frame = 0;

    const draw = () => {
      analyser.getByteTimeDomainData(samples);
      context.clearRect(0, 0, width, height);
      context.lineWidth = 1.5;
      context.strokeStyle = getComputedStyle(element).color;
      context.beginPath();
      for (let i = 0; i < FFT_SIZE; i += 1) {
        const y = ((samples[i] ?? 128) / 128) * (height / 2);
        if (i === 0) context.moveTo(0, y);
        else context.lineTo(i * step, y);
      }
      context.lineTo(width, height / 2);
      context.stroke();
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);

    return () => {
      cancelAnimationFrame(frame);
      try {
        source.disconnect();
      } catch {
        // Already disconnected.
      }
      audio.close().catch(() => undefined);
    };
  }, [stream, width, height]);

  return <canvas ref={canvas} className={className} style={{ width, height }} />;
}
